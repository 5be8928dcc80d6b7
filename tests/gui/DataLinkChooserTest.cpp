/*
 * Tests the data-link chooser dialog against a temporary folder holding three .udl files and one
 * other file, with scripted message answers and a recorder standing in for opening files. Each
 * check reads what a click leaves behind: the files, the stored setting, the shared
 * DataProviderState or the dialog's result. The fixture builds everything in SetUp. Its helpers
 * read the list's names sorted and grab row pixels to check the drawn colours.
 */
#include "gui/DataLinkChooser.h"
#include "common/Messages.h"
#include "common/Settings.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>

using namespace b2d;

namespace {

// Members initialize in declaration order, so dir must stay above settings, whose two branches are
// built from dir.path().
struct ChooserFixture : ::testing::Test {
    QTemporaryDir dir;
    Settings settings{"/srv/conv/", std::make_unique<IniSettingsBranch>(dir.path() + "/u"),
                      std::make_unique<IniSettingsBranch>(dir.path() + "/m")};
    ScriptedMessages messages;
    DataProviderState state;
    QStringList opened;
    std::unique_ptr<DataLinkChooser> window;

    void SetUp() override
    {
        state.DataLinksFolder = dir.path() + "/links/";
        QDir().mkpath(state.DataLinksFolder);
        for (const char* name : {"alpha.udl", "Beta.udl", "gamma.udl"})
            test::writeAll(state.DataLinksFolder + name, "[oledb]\r\nProvider=SQLite;Data Source=x\r\n");
        test::writeAll(state.DataLinksFolder + "notes.txt", "not a data link");
        // The stored default differs in folder and letter case from the listed "Beta.udl", so the
        // first test shows that the selection is matched by file name with case ignored.
        settings.WriteSetting("DataProvider", "DefaultDataProvider", "/somewhere/else/beta.udl");
        // A non-empty string lets the tests tell that refused clicks leave it alone and that OK
        // clears it.
        state.CurrentConnectionString = "Provider=SQLite;Data Source=x";
        window = std::make_unique<DataLinkChooser>(state, settings, messages);
        window->IniTextPosision = "DefaultDataProvider";
        // Paths are recorded instead of opened, so Edit and Add can be checked without an editor.
        window->openFile = [this](const QString& path) { opened << path; };
        window->show();
    }
    QStringList names() const
    {
        QStringList n;
        for (int i = 0; i < window->dataLinkList->count(); ++i)
            n << window->dataLinkList->item(i)->text();
        n.sort();
        return n;
    }
    QImage rowImage(int row) const
    {
        const QRect r = window->dataLinkList->visualItemRect(window->dataLinkList->item(row));
        return window->dataLinkList->viewport()->grab(r).toImage();
    }
    // The colour at the row's right end, where no text reaches.
    QColor rowBackground(int row) const
    {
        const QImage img = rowImage(row);
        return img.pixelColor(img.width() - 2, img.height() / 2);
    }
    // Whether row shows any pixel of the given colour.
    bool rowHasColour(int row, QColor colour) const
    {
        const QImage img = rowImage(row);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == colour)
                    return true;
        return false;
    }
};

} // namespace

TEST_F(ChooserFixture, ListsDataLinksAndSelectsTheDefaultDrawnGreen)
{
    EXPECT_EQ(window->windowTitle(), "DataProviders");
    // At least its classic size, and wide enough that every button shows its whole text.
    EXPECT_GE(window->width(), 209);
    EXPECT_GE(window->height(), 250);
    for (const QPushButton* button : window->findChildren<QPushButton*>()) {
        const int textWidth = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_GT(button->width(), textWidth) << button->text().toStdString();
    }
    // notes.txt is left out because only .udl files are listed.
    EXPECT_EQ(names(), (QStringList{"Beta.udl", "alpha.udl", "gamma.udl"}));
    EXPECT_EQ(window->selectedName(), "Beta.udl"); // letter case ignored
    const int selected = window->dataLinkList->currentRow();
    EXPECT_EQ(rowBackground(selected), QColor(192, 192, 192));
    EXPECT_TRUE(rowHasColour(selected, QColor(0, 128, 0)));
    // With three rows there is always a row other than the selected one to compare against.
    const int other = selected == 0 ? 1 : 0;
    EXPECT_FALSE(rowHasColour(other, QColor(0, 128, 0)));
    EXPECT_EQ(rowBackground(other), QColor(Qt::white));
    EXPECT_EQ(window->dataLinkList->visualItemRect(window->dataLinkList->item(0)).height(), 17);
}

TEST_F(ChooserFixture, ButtonsNeedASelection)
{
    // With no row selected, each of the four buttons shows the same prompt instead of acting. The
    // dialog stays open and the state is unchanged.
    window->dataLinkList->setCurrentRow(-1);
    for (QPushButton* b : {window->okButton, window->defaultButton, window->editButton, window->deleteButton})
        b->click();
    ASSERT_EQ(messages.shown.size(), 4u);
    for (const auto& m : messages.shown)
        EXPECT_EQ(m.text, "Välj en DataProvider först!");
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(state.CurrentConnectionString.isEmpty());
}

TEST_F(ChooserFixture, DefaultEditOkAddAndDelete)
{
    window->refreshList("gamma.udl");
    window->defaultButton->click();
    EXPECT_EQ(settings.ReadSetting("DataProvider", "DefaultDataProvider"), "gamma.udl");

    window->editButton->click();
    EXPECT_EQ(opened, QStringList{state.DataLinksFolder + "gamma.udl"});

    // The new name is given without its extension, and ".udl" is appended to it.
    window->askNewName = [] { return std::optional<QString>("delta"); };
    window->addDataLinkButton->click();
    EXPECT_TRUE(QFile::exists(state.DataLinksFolder + "delta.udl"));
    // A new data link starts as an empty file and is opened for editing at once.
    EXPECT_EQ(QFileInfo(state.DataLinksFolder + "delta.udl").size(), 0);
    EXPECT_EQ(opened.last(), state.DataLinksFolder + "delta.udl");
    EXPECT_EQ(window->selectedName(), "delta.udl");

    // Returning nullopt acts as a cancel. No file is made, so the count stays at the three files
    // plus delta.
    window->askNewName = [] { return std::nullopt; };
    window->addDataLinkButton->click();
    EXPECT_EQ(names().size(), 4);

    // The answers are used in order: the first deletion is refused and keeps the file, and the
    // second is confirmed.
    messages.answers = {false, true};
    window->deleteButton->click();
    EXPECT_TRUE(QFile::exists(state.DataLinksFolder + "delta.udl"));
    window->deleteButton->click();
    EXPECT_FALSE(QFile::exists(state.DataLinksFolder + "delta.udl"));
    EXPECT_EQ(messages.shown.back().text, "Radera DataProvider-filen delta.udl");
    EXPECT_EQ(window->selectedName(), "");

    window->refreshList("alpha.udl");
    window->okButton->click();
    EXPECT_EQ(window->result(), QDialog::Accepted);
    // Accepting with OK clears the current connection string.
    EXPECT_TRUE(state.CurrentConnectionString.isEmpty());
}
