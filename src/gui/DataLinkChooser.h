#pragma once

#include "run/DatabaseLogin.h"

#include <QDialog>

#include <functional>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace b2d {

class Messages;
class Settings;

// The chooser of data-provider files in the data-links folder.
class DataLinkChooser : public QDialog {
    Q_OBJECT
public:
    DataLinkChooser(DataProviderState& state, Settings& settings, Messages& messages, QWidget* parent = nullptr);

    // The setting value name (section "DataProvider") that holds the default file.
    QString IniTextPosision;

    // Asks for the name of a new data provider; nothing when cancelled. Replaceable for tests.
    std::function<std::optional<QString>()> askNewName;
    // Opens a file with the desktop's "open" action. Replaceable for tests.
    std::function<void(const QString&)> openFile;

    QGroupBox* dataProvidersGroup = nullptr;
    QPushButton* addDataLinkButton = nullptr;
    QPushButton* editButton = nullptr;
    QPushButton* defaultButton = nullptr;
    QPushButton* deleteButton = nullptr;
    QLabel* existingLabel = nullptr;
    QListWidget* dataLinkList = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;

    // Refills the list from the data-links folder and selects name (letter case ignored).
    void refreshList(const QString& name);
    // File-name part of the default setting.
    QString defaultName() const;
    QString selectedName() const;

    void chooseSelected();
    void makeSelectedDefault();
    void addDataLink();
    void editSelected();
    void deleteSelected();

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool requireSelection();

    DataProviderState& m_state;
    Settings& m_settings;
    Messages& m_messages;
};

// The window's chooser: shows DataLinkChooser modally.
class DialogDataProviderChooser : public DataProviderChooser {
public:
    DialogDataProviderChooser(DataProviderState& state, Settings& settings, Messages& messages, QWidget* parent)
        : m_state(state), m_settings(settings), m_messages(messages), m_parent(parent) {}
    QString ChooseDataProvider(const QString& valueName) override;

private:
    DataProviderState& m_state;
    Settings& m_settings;
    Messages& m_messages;
    QWidget* m_parent;
};

} // namespace b2d
