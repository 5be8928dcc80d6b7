/*
 * A fixed-size dialog listing the .udl files in the state's DataLinksFolder. From it the user can
 * choose one, make it the default in the settings, add one, open one with the system's handler, or
 * delete one. The list is rebuilt from the folder whenever the dialog is shown and after an add or
 * delete, and the given name is selected case-insensitively. The delegate asks the dialog for
 * defaultName on every paint, so after a change of default a repaint is enough. ChooseDataProvider
 * runs the dialog modally and returns the chosen file name, or the current provider file's name
 * when the dialog is cancelled.
 */
#include "gui/DataLinkChooser.h"

#include "common/Messages.h"
#include "common/Settings.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

namespace b2d {

namespace {

// Rows 17 pixels high; the default in green, the selected row on silver, text 2 pixels in.
class DataProviderDelegate : public QStyledItemDelegate {
public:
    // The dialog becomes the delegate's parent, so the delegate is deleted with it; the const_cast
    // is there because a QObject parent is non-const.
    explicit DataProviderDelegate(const DataLinkChooser* owner) : QStyledItemDelegate(const_cast<DataLinkChooser*>(owner)), m_owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString name = index.data().toString();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        painter->fillRect(option.rect, selected ? QColor(192, 192, 192) : QColor(Qt::white));
        // The default is read from the settings on each paint and compared case-insensitively, as
        // file names are.
        const bool isDefault = name.compare(m_owner->defaultName(), Qt::CaseInsensitive) == 0;
        painter->setPen(isDefault ? QColor(0, 128, 0) : option.palette.color(QPalette::Text));
        painter->setFont(option.font);
        // The text starts 2 pixels in from the row's top and left.
        painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, name);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The style's width is kept and only the height is fixed at 17.
        return {QStyledItemDelegate::sizeHint(option, index).width(), 17};
    }

private:
    const DataLinkChooser* m_owner;
};

} // namespace

DataLinkChooser::DataLinkChooser(DataProviderState& state, Settings& settings, Messages& messages, QWidget* parent)
    : QDialog(parent)
    , m_state(state)
    , m_settings(settings)
    , m_messages(messages)
{
    setObjectName(QStringLiteral("dataLinkChooser"));
    setWindowTitle(QStringLiteral("DataProviders"));

    dataProvidersGroup = new QGroupBox(QStringLiteral("DataProviders"));
    addDataLinkButton = new QPushButton(QStringLiteral("Lägg till..."));
    editButton = new QPushButton(QStringLiteral("Redigera..."));
    defaultButton = new QPushButton(QStringLiteral("Välj som standard"));
    deleteButton = new QPushButton(QStringLiteral("Radera"));
    existingLabel = new QLabel(QStringLiteral("Befintliga DataProviders"));
    dataLinkList = new QListWidget;
    dataLinkList->setObjectName(QStringLiteral("dataLinkList"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    dataLinkList->setFont(font);
    dataLinkList->setItemDelegate(new DataProviderDelegate(this));
    okButton = new QPushButton(QStringLiteral("OK"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Avbryt"));

    auto* buttons = new QGridLayout;
    buttons->addWidget(addDataLinkButton, 0, 0);
    buttons->addWidget(editButton, 0, 1);
    buttons->addWidget(defaultButton, 1, 0);
    buttons->addWidget(deleteButton, 1, 1);
    auto* group = new QVBoxLayout(dataProvidersGroup);
    group->addLayout(buttons);
    group->addWidget(existingLabel);
    group->addWidget(dataLinkList, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(okButton);
    bottom->addWidget(cancelButton);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->addWidget(dataProvidersGroup, 1);
    root->addLayout(bottom);
    // The window's classic size, grown where the buttons' texts need more with the platform's font.
    setFixedSize(root->sizeHint().expandedTo(QSize(209, 250)));

    // Returns nullopt when the input dialog is cancelled.
    askNewName = [this]() -> std::optional<QString> {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("Ny DataProvider"),
                                                   QStringLiteral("DataProviderns namn:"), QLineEdit::Normal, {}, &ok);
        return ok ? std::optional<QString>(name) : std::nullopt;
    };
    openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    connect(okButton, &QPushButton::clicked, this, &DataLinkChooser::chooseSelected);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(defaultButton, &QPushButton::clicked, this, &DataLinkChooser::makeSelectedDefault);
    connect(addDataLinkButton, &QPushButton::clicked, this, &DataLinkChooser::addDataLink);
    connect(editButton, &QPushButton::clicked, this, &DataLinkChooser::editSelected);
    connect(deleteButton, &QPushButton::clicked, this, &DataLinkChooser::deleteSelected);
    connect(dataLinkList, &QListWidget::itemDoubleClicked, this, &DataLinkChooser::editSelected);
}

QString DataLinkChooser::defaultName() const
{
    // The key comes from IniTextPosision, which ChooseDataProvider sets before exec. Only the
    // file-name part is kept, so a stored full path still matches a list entry.
    return QFileInfo(m_settings.ReadSetting(QStringLiteral("DataProvider"), IniTextPosision)).fileName();
}

QString DataLinkChooser::selectedName() const
{
    const QListWidgetItem* item = dataLinkList->currentItem();
    // A current item that is not selected counts as no choice.
    return item && item->isSelected() ? item->text() : QString();
}

void DataLinkChooser::refreshList(const QString& name)
{
    dataLinkList->clear();
    // Unsorted: the names appear in the order the file system gives them.
    const QStringList names = QDir(m_state.DataLinksFolder).entryList({QStringLiteral("*.udl")}, QDir::Files, QDir::Unsorted);
    dataLinkList->addItems(names);
    for (int i = 0; i < dataLinkList->count(); ++i) {
        if (dataLinkList->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            dataLinkList->setCurrentRow(i);
            return;
        }
    }
    // When nothing matches, or name is empty, no row is selected.
    dataLinkList->setCurrentRow(-1);
}

void DataLinkChooser::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Rebuilding on each show picks up files changed outside the dialog and selects the current
    // default.
    refreshList(defaultName());
}

bool DataLinkChooser::requireSelection()
{
    if (!selectedName().isEmpty())
        return true;
    m_messages.ShowInformation(QStringLiteral("Välj en DataProvider först!"));
    dataLinkList->setFocus();
    return false;
}

void DataLinkChooser::chooseSelected()
{
    // OK accepts only with a selection; ChooseDataProvider then reads selectedName after exec.
    if (!requireSelection())
        return;
    m_state.CurrentConnectionString.clear();
    accept();
}

void DataLinkChooser::makeSelectedDefault()
{
    if (!requireSelection())
        return;
    m_settings.WriteSetting(QStringLiteral("DataProvider"), IniTextPosision, selectedName());
    // The delegate reads the default at paint time, so a repaint shows the new green row.
    dataLinkList->viewport()->update();
}

void DataLinkChooser::addDataLink()
{
    const std::optional<QString> name = askNewName();
    if (!name)
        return;
    // The path is joined without a separator, so DataLinksFolder is expected to end with one;
    // mkpath makes sure the folder exists.
    QDir().mkpath(m_state.DataLinksFolder);
    const QString path = m_state.DataLinksFolder + *name + ".udl";
    QFile file(path);
    // Creates the file, or empties an existing one of that name, before handing it to openFile.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
    openFile(path);
    // The new file is selected in the rebuilt list.
    refreshList(*name + ".udl");
}

void DataLinkChooser::editSelected()
{
    if (!requireSelection())
        return;
    openFile(m_state.DataLinksFolder + selectedName());
}

void DataLinkChooser::deleteSelected()
{
    if (!requireSelection())
        return;
    const QString name = selectedName();
    // Only an answer of mrYes deletes the file.
    if (m_messages.AskYesNo(QStringLiteral("Radera DataProvider-filen ") + name) != mrYes)
        return;
    QFile::remove(m_state.DataLinksFolder + name);
    // After a deletion no row is selected.
    refreshList(QString());
}

QString DialogDataProviderChooser::ChooseDataProvider(const QString& valueName)
{
    // This name is kept when the dialog is cancelled.
    QString result = QFileInfo(m_state.DataProviderFile).fileName();
    DataLinkChooser dialog(m_state, m_settings, m_messages, m_parent);
    dialog.IniTextPosision = valueName;
    // Only chooseSelected accepts, and it requires a selection, so an accepted dialog gives a
    // non-empty name.
    if (dialog.exec() == QDialog::Accepted)
        result = dialog.selectedName();
    return result;
}

} // namespace b2d
