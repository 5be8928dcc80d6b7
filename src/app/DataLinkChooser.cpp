/*
 * Shows a dialog where the user picks, adds, edits, deletes or marks as default one of the .udl
 * data-link files in the state's DataLinksFolder. The list is reread from the folder each time the
 * dialog is shown and after each add or delete. The default is the file name stored under the key
 * "DataProvider" in the IniTextPosision section of the settings, and the delegate paints it green.
 * ChooseDataProvider sets that section before the dialog runs and returns the selected name on OK,
 * or else the current provider file's name.
 */
#include "app/DataLinkChooser.h"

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
    // The owner becomes the delegate's Qt parent, and its defaultName is read on each paint.
    explicit DataProviderDelegate(const DataLinkChooser* owner) : QStyledItemDelegate(const_cast<DataLinkChooser*>(owner)), m_owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QString name = index.data().toString();
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        // The background is filled by hand, so the style's own selection highlight is replaced by
        // silver.
        painter->fillRect(option.rect, selected ? QColor(192, 192, 192) : QColor(Qt::white));
        // Read from the settings on every paint, so a new default shows as soon as the list
        // repaints.
        const bool isDefault = name.compare(m_owner->defaultName(), Qt::CaseInsensitive) == 0;
        painter->setPen(isDefault ? QColor(0, 128, 0) : option.palette.color(QPalette::Text));
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(2, 2, 0, 0), Qt::AlignLeft | Qt::AlignTop, name);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Keeps the width the base delegate works out and fixes each row at 17 pixels.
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
    setFixedSize(209, 250);

    dataProvidersGroup = new QGroupBox(QStringLiteral("DataProviders"));
    btnAdd = new QPushButton(QStringLiteral("Lägg till..."));
    btnEdit = new QPushButton(QStringLiteral("Redigera..."));
    btnDefault = new QPushButton(QStringLiteral("Välj som standard"));
    btnDelete = new QPushButton(QStringLiteral("Radera"));
    existingLabel = new QLabel(QStringLiteral("Befintliga DataProviders"));
    lbDataProviders = new QListWidget;
    lbDataProviders->setObjectName(QStringLiteral("lbDataProviders"));
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(13);
    lbDataProviders->setFont(font);
    lbDataProviders->setItemDelegate(new DataProviderDelegate(this));
    btnOK = new QPushButton(QStringLiteral("OK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Avbryt"));

    auto* buttons = new QGridLayout;
    buttons->addWidget(btnAdd, 0, 0);
    buttons->addWidget(btnEdit, 0, 1);
    buttons->addWidget(btnDefault, 1, 0);
    buttons->addWidget(btnDelete, 1, 1);
    auto* group = new QVBoxLayout(dataProvidersGroup);
    group->addLayout(buttons);
    group->addWidget(existingLabel);
    group->addWidget(lbDataProviders, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(btnOK);
    bottom->addWidget(btnCancel);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->addWidget(dataProvidersGroup, 1);
    root->addLayout(bottom);

    // The name prompt and the file opener are members set here, so other code can replace them; a
    // cancelled prompt gives nullopt.
    askNewName = [this]() -> std::optional<QString> {
        bool ok = false;
        const QString name = QInputDialog::getText(this, QStringLiteral("Ny DataProvider"),
                                                   QStringLiteral("DataProviderns namn:"), QLineEdit::Normal, {}, &ok);
        return ok ? std::optional<QString>(name) : std::nullopt;
    };
    openFile = [](const QString& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };

    connect(btnOK, &QPushButton::clicked, this, &DataLinkChooser::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDefault, &QPushButton::clicked, this, &DataLinkChooser::btnDefaultClick);
    connect(btnAdd, &QPushButton::clicked, this, &DataLinkChooser::btnAddClick);
    connect(btnEdit, &QPushButton::clicked, this, &DataLinkChooser::btnEditClick);
    connect(btnDelete, &QPushButton::clicked, this, &DataLinkChooser::btnDeleteClick);
    connect(lbDataProviders, &QListWidget::itemDoubleClicked, this, &DataLinkChooser::btnEditClick);
}

QString DataLinkChooser::defaultName() const
{
    // Only the file-name part of the stored setting is kept, so it matches the bare names in the
    // list.
    return QFileInfo(m_settings.ReadSetting(QStringLiteral("DataProvider"), IniTextPosision)).fileName();
}

QString DataLinkChooser::selectedName() const
{
    const QListWidgetItem* item = lbDataProviders->currentItem();
    // An item must be both current and selected; after setCurrentRow(-1) this gives the empty
    // string.
    return item && item->isSelected() ? item->text() : QString();
}

void DataLinkChooser::refreshList(const QString& name)
{
    lbDataProviders->clear();
    // Only files matching *.udl, unsorted, so the order is whatever the file system gives.
    const QStringList names = QDir(m_state.DataLinksFolder).entryList({QStringLiteral("*.udl")}, QDir::Files, QDir::Unsorted);
    lbDataProviders->addItems(names);
    for (int i = 0; i < lbDataProviders->count(); ++i) {
        // Selects the first row whose name matches in any letter case; with no match nothing is
        // selected.
        if (lbDataProviders->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) {
            lbDataProviders->setCurrentRow(i);
            return;
        }
    }
    lbDataProviders->setCurrentRow(-1);
}

void DataLinkChooser::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Runs on each show, so files added or removed outside the dialog are picked up.
    refreshList(defaultName());
}

bool DataLinkChooser::requireSelection()
{
    if (!selectedName().isEmpty())
        return true;
    m_messages.ShowInformation(QStringLiteral("Välj en DataProvider först!"));
    lbDataProviders->setFocus();
    return false;
}

void DataLinkChooser::btnOKClick()
{
    if (!requireSelection())
        return;
    // The connection string is cleared so it will be worked out again from the chosen file.
    m_state.CurrentConnectionString.clear();
    accept();
}

void DataLinkChooser::btnDefaultClick()
{
    if (!requireSelection())
        return;
    m_settings.WriteSetting(QStringLiteral("DataProvider"), IniTextPosision, selectedName());
    // Repaints the list so the green default moves to the newly chosen row.
    lbDataProviders->viewport()->update();
}

void DataLinkChooser::btnAddClick()
{
    const std::optional<QString> name = askNewName();
    if (!name)
        return;
    QDir().mkpath(m_state.DataLinksFolder);
    // The folder path is joined without a separator, so it must already end with one.
    const QString path = m_state.DataLinksFolder + *name + ".udl";
    QFile file(path);
    // Truncate empties any existing file with the same name. If the file cannot be opened, the
    // path is still handed to openFile.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
    openFile(path);
    // Reselects the new file, matching its name in any letter case.
    refreshList(*name + ".udl");
}

void DataLinkChooser::btnEditClick()
{
    if (!requireSelection())
        return;
    openFile(m_state.DataLinksFolder + selectedName());
}

void DataLinkChooser::btnDeleteClick()
{
    if (!requireSelection())
        return;
    const QString name = selectedName();
    // Removes the file only when the user answers yes.
    if (m_messages.AskYesNo(QStringLiteral("Radera DataProvider-filen ") + name) != mrYes)
        return;
    QFile::remove(m_state.DataLinksFolder + name);
    refreshList(QString());
}

QString DialogDataProviderChooser::ChooseDataProvider(const QString& valueName)
{
    QString result = QFileInfo(m_state.DataProviderFile).fileName();
    DataLinkChooser dialog(m_state, m_settings, m_messages, m_parent);
    // Set before exec, since showEvent reads the default through this section.
    dialog.IniTextPosision = valueName;
    // Accepted only through btnOKClick, which requires a selection, so the result is then a
    // non-empty name.
    if (dialog.exec() == QDialog::Accepted)
        result = dialog.selectedName();
    return result;
}

} // namespace b2d
