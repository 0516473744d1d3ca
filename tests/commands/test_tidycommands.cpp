// The tidying commands of the popup menu: sorting, duplicates, seeking by
// address and checking links against a real local HTTP server.
#include "tests/support/httptestserver.h"
#include "tests/support/mainwindowfixture.h"

#include "dialogs/wn_duplicates.h"
#include "dialogs/wn_linkcheck.h"
#include "tree/linktree.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Commands are run through their menu actions, and the tests then compare the outlines, the saved
// bytes and the boxes shown. Entries are selected by a number that counts from 1 through the whole
// outline, while the line vectors count from 0: entry 3 is lines()[2].
class TidyCommands : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The link checks go to a server on this machine; a proxy named in the environment could
        // take those requests elsewhere. The variables stay unset for the rest of the process.
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        // The sort order of the test is the same on every desktop.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // The default locale belongs to the whole process, so the German one must not reach tests that
    // run later.
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    // The tree files have to be in place before the window starts with them. Clearing last makes
    // shown() list just the boxes that the test itself causes.
    void startWith(const std::string& names, const std::string& urls)
    {
        withTree(names, urls);
        start();
        modals.clearShown();
    }
    // The main outline holds names, the shadow outline "name=address" in the same order; a command
    // has to change both alike.
    std::vector<std::string> mainLines() const { return window->Tree.mainOutline().lines(); }
    std::vector<std::string> shadowLines() const { return window->ShadowOutline.lines(); }
    void select(int index)
    {
        window->showEntry(index);
        // A fatal assertion in a helper ends the helper, not the test that called it.
        ASSERT_EQ(window->Tree.mainOutline().selectedIndex(), index);
    }
    // The tree files as a save would write them now.
    std::string treeBytes() const
    {
        // Saving to a scratch folder compares what would reach the disk, so a difference in order,
        // line ends or encoding counts as well, in either file.
        const ScratchDir out;
        window->Tree.save(out.path());
        return readBytes(out / NameTreeFile) + "|" + readBytes(out / UrlTreeFile);
    }
    // The last step, undone and redone from the menu, byte for byte.
    void expectUndoRedo(const std::string& before, const char* label)
    {
        // Must be called right after the command under test, with the bytes from before it. The
        // redo at the end leaves the tree as the command made it, so a test can go on from there.
        const std::string after = treeBytes();
        // A command that did nothing would make the comparisons below meaningless.
        ASSERT_NE(after, before);
        EXPECT_EQ(window->MenuItem17->text().toStdString(),
                  std::string("Undo ") + label + "\tCtrl+Z");
        window->MenuItem17->trigger();
        EXPECT_EQ(treeBytes(), before);
        window->MenuItem18->trigger();
        EXPECT_EQ(treeBytes(), after);
    }
};

} // namespace

TEST_F(TidyCommands, SortFolderAndSortFolderAndSubfolders)
{
    startWith(
        "Top\r\n\tfile10\r\n\tZoo\r\n\t\tb\r\n\t\ta\r\n\t\xC3\x84pfel\r\n\tfile9\r\n"
        "\tApfel\r\nLast\r\n",
        "Top\r\n\tfile10=http://f.example/10\r\n\tZoo\r\n\t\tb=http://b.example/\r\n"
        "\t\ta=http://a.example/\r\n\t\xC3\x84pfel=http://a.example/\xC3\xA4\r\n"
        "\tfile9=http://f.example/9\r\n\tApfel=http://a.example/\r\nLast=http://l.example/\r\n");
    select(1);
    const std::string before = treeBytes();
    window->MenuItem20->trigger();
    // Top's own children are sorted and Zoo's are not: b still stands before a. Folders come
    // before links, the umlaut sorts right after its plain letter, and numbers go by value, so
    // file9 precedes file10.
    EXPECT_EQ(mainLines(),
              (std::vector<std::string>{"Top", "\tZoo", "\t\tb", "\t\ta", "\tApfel",
                                        "\t\xC3\x84pfel", "\tfile9", "\tfile10", "Last"}));
    // The addresses moved along with their names.
    EXPECT_EQ(shadowLines()[4], "\tApfel=http://a.example/");
    EXPECT_EQ(window->Tree.mainOutline().selectedIndex(), 1);
    expectUndoRedo(before, "Sort folder");

    // With a link selected, its folder is sorted, all the way down.
    select(5);
    // Entry 5 is now Apfel, a link in Top. Top's level is already in order, so the one thing left
    // for this sort to change is a and b inside Zoo.
    const std::string once = treeBytes();
    window->MenuItem21->trigger();
    EXPECT_EQ(mainLines(),
              (std::vector<std::string>{"Top", "\tZoo", "\t\ta", "\t\tb", "\tApfel",
                                        "\t\xC3\x84pfel", "\tfile9", "\tfile10", "Last"}));
    expectUndoRedo(once, "Sort folder and subfolders");
    EXPECT_TRUE(shown().empty());
}

TEST_F(TidyCommands, FindDuplicatesKeepsTheFirstPerGroupOrInAllGroups)
{
    // Three pairs, two of them written differently: upper case in scheme and host, a default port
    // (80 for http, 443 for https) and a lacking final slash do not make another address.
    startWith("A\r\n\tOne\r\n\tTwo\r\nB\r\n\tOne again\r\n\tTwo again\r\nThree\r\nThree again\r\n",
              "A\r\n\tOne=http://one.example/\r\n\tTwo=http://two.example/x\r\nB\r\n"
              "\tOne again=HTTP://ONE.example:80\r\n\tTwo again=http://two.example/x\r\n"
              "Three=https://three.example/\r\nThree again=https://three.example:443/\r\n");
    const std::string before = treeBytes();
    std::vector<std::string> listed;
    // Runs while the menu action is still waiting for the dialog, so the dialog is worked from in
    // here and its texts are collected for comparison after it has closed.
    modals.answerNext([&](QWidget* box) {
        auto* dialog = qobject_cast<TFM_Duplicates*>(box);
        if (!dialog)
            throw std::logic_error("the duplicates dialog was expected");
        listed.push_back(dialog->LB_Count->text().toStdString());
        const QTreeWidgetItem* first = dialog->LV_Groups->topLevelItem(0);
        listed.push_back(first->text(0).toStdString());
        for (int k = 0; k < first->childCount(); ++k)
            listed.push_back(first->child(k)->text(0).toStdString() + " in " +
                             first->child(k)->text(1).toStdString());
        // No group is selected yet, so there is nothing this button could act on.
        EXPECT_FALSE(dialog->EB_KeepFirst->isEnabled());
        dialog->selectGroup(1);
        dialog->EB_KeepFirst->click(); // one link goes: no question
        listed.push_back(dialog->LB_Count->text().toStdString());
        // Two links in two groups go only after a Yes.
        modals.answerNext(QMessageBox::No);
        dialog->EB_KeepFirstAll->click();
        listed.push_back(dialog->LB_Count->text().toStdString());
        modals.answerNext(QMessageBox::Yes);
        // Two groups of two are left, and the first link of each stays: two links go, as the
        // question says.
        dialog->EB_KeepFirstAll->click();
        listed.push_back(dialog->LB_Count->text().toStdString());
        EXPECT_FALSE(dialog->EB_KeepFirstAll->isEnabled());
        // Closing with abort does not take back what was killed while the dialog was open.
        return mrAbort;
    });
    window->MenuItem22->trigger();
    EXPECT_EQ(listed, (std::vector<std::string>{
                          "6 links in 3 groups have the same address.", "http://one.example/",
                          "One  http://one.example/ in A", "One again  HTTP://ONE.example:80 in B",
                          "4 links in 2 groups have the same address.",
                          "4 links in 2 groups have the same address.",
                          "No two links have the same address."}));
    // The dialog itself is recorded first, with no text; then come the questions answered No and
    // Yes. Killing the single link added no question.
    EXPECT_EQ(shown(), (std::vector<std::string>{"Find duplicates: ", "Confirm: Kill 2 links?",
                                                 "Confirm: Kill 2 links?"}));
    // B held nothing but repeats and is gone with them instead of staying behind as an empty
    // folder.
    EXPECT_EQ(mainLines(), (std::vector<std::string>{"A", "\tOne", "\tTwo", "Three"}));
    // One step for the single group and one for the confirmed kill; the kill answered No left
    // none.
    EXPECT_EQ(window->Tree.undoSteps(), 2u);
    // Both steps back, byte for byte.
    window->MenuItem17->trigger();
    window->MenuItem17->trigger();
    EXPECT_EQ(treeBytes(), before);
    window->MenuItem18->trigger();
    window->MenuItem18->trigger();
    EXPECT_EQ(mainLines(), (std::vector<std::string>{"A", "\tOne", "\tTwo", "Three"}));

    modals.clearShown();
    // With nothing to list, a message takes the place of the dialog.
    window->MenuItem22->trigger();
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"Find duplicates: No two links have the same address."}));
}

TEST_F(TidyCommands, KillingThousandsOfDuplicatesSaysHowManyFirst)
{
    std::string names, urls;
    // All 3006 links share one address and form one group, so 3005 of them have to go.
    for (int k = 0; k < 3006; ++k) {
        names += "L" + std::to_string(k) + "\r\n";
        urls += "L" + std::to_string(k) + "=http://same.example/\r\n";
    }
    startWith(names, urls);
    // No comes first, because it must leave all links in place for the second round.
    for (const int answer : {QMessageBox::No, QMessageBox::Yes}) {
        modals.answerNext([&](QWidget* box) {
            auto* dialog = qobject_cast<TFM_Duplicates*>(box);
            if (!dialog)
                throw std::logic_error("the duplicates dialog was expected");
            // Queued inside the outer answer, as the question comes up during the click on the
            // next line.
            modals.answerNext(answer);
            dialog->EB_KeepFirstAll->click();
            return mrAbort;
        });
        window->MenuItem22->trigger();
        EXPECT_EQ(window->Tree.mainOutline().count(), answer == QMessageBox::Yes ? 1 : 3006);
    }
    // The count is grouped with a comma even though the default locale here is German.
    EXPECT_EQ(shown(),
              (std::vector<std::string>{"Find duplicates: ", "Confirm: Kill 3,005 links?",
                                        "Find duplicates: ", "Confirm: Kill 3,005 links?"}));
    ASSERT_EQ(modals.shown().size(), 4u);
    EXPECT_EQ(modals.shown()[1].detail, QStringLiteral("The first link of each group stays."));
}

TEST_F(TidyCommands, SeekAddressOpensTheSeekDialogInItsOtherMode)
{
    startWith("Code\r\nWiki\r\n", "Code=https://github.example/\r\nWiki=https://wiki.example/\r\n");
    EXPECT_EQ(window->MenuItem23->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+F")));
    // Starting on entry 1 makes the jump to entry 2 visible.
    select(1);
    window->MenuItem23->trigger();
    TFM_SeekNode* seek = window->seekNodeDialog();
    EXPECT_TRUE(seek->isVisible());
    EXPECT_EQ(seek->windowTitle(), QStringLiteral("Seek an address"));
    // Part of an address is enough, and case does not matter. The name Wiki does not contain
    // "WIKI.EX", so a search by name could not have found the entry.
    seek->EDT_SeekNode->setText(QStringLiteral("WIKI.EX"));
    EXPECT_EQ(window->Tree.mainOutline().selectedIndex(), 2);
    // The same dialog is still open and changes back to its first mode.
    window->MenuItem7->trigger();
    EXPECT_EQ(seek->windowTitle(), QStringLiteral("Seek a node"));
}

namespace {

// Adds a local server and a tree with one link for each kind of outcome. Entries count as Site 1,
// Fine 2, Moved 3, Gone 4, Also gone 5, Mail 6.
class CheckLinksCommand : public TidyCommands
{
protected:
    void SetUp() override
    {
        TidyCommands::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no link is checked against
        // a server that is not there.
        ASSERT_TRUE(server.listening());
        const std::string names = "Site\r\n\tFine\r\n\tMoved\r\n\tGone\r\n\tAlso gone\r\nMail\r\n";
        const std::string urls =
            "Site\r\n\tFine=" + server.url("/ok") + "\r\n\tMoved=" + server.url("/chain301") +
            "\r\n\tGone=" + server.url("/gone404") + "\r\n\tAlso gone=" + server.url("/gone410") +
            "\r\nMail=mailto:someone@example.com\r\n";
        startWith(names, urls);
        window->linkCheckLimits.timeoutMs = 2000;
    }
    // The result rows as "name: result".
    std::vector<std::string> rows(TFM_LinkCheck* dialog) const
    {
        // Column 1 is the link's name and column 3 its result; column 0, the folder, is checked
        // apart.
        std::vector<std::string> result;
        for (int r = 0; r < dialog->LV_Results->rowCount(); ++r)
            result.push_back(dialog->LV_Results->item(r, 1)->text().toStdString() + ": " +
                             dialog->LV_Results->item(r, 3)->text().toStdString());
        return result;
    }
    HttpTestServer server;
};

} // namespace

TEST_F(CheckLinksCommand, ListsWhatIsNotFineAndActsOnItAsUndoSteps)
{
    select(2); // a link: the whole tree is checked
    window->MenuItem24->trigger();
    TFM_LinkCheck* dialog = window->linkCheckDialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    // Site is a folder and does not count, which leaves five links. Fine is the one without a row;
    // the mail link cannot be checked and is listed among those not fine.
    EXPECT_EQ(dialog->LB_Summary->text(), QStringLiteral("4 of 5 links checked are not fine."));
    EXPECT_EQ(rows(dialog),
              (std::vector<std::string>{"Moved: moved (301): " + server.url("/ok"),
                                        "Gone: gone (404)", "Also gone: gone (410)",
                                        "Mail: not checked: Not http or https: mailto"}));
    EXPECT_EQ(dialog->LV_Results->item(0, 0)->text(), QStringLiteral("Site"));
    EXPECT_EQ(window->Tree.undoSteps(), 0u) << "the check changes nothing";

    // A row selects its link.
    dialog->LV_Results->setCurrentCell(1, 0);
    EXPECT_EQ(window->Tree.mainOutline().selectedIndex(), 4);

    const std::string before = treeBytes();
    // Takes over the address the redirect led to and keeps the name. The row goes away, and with
    // no moved link left the button is disabled.
    dialog->EB_UpdateMoved->click();
    EXPECT_EQ(shadowLines()[2], "\tMoved=" + server.url("/ok"));
    EXPECT_EQ(mainLines()[2], "\tMoved");
    EXPECT_EQ(dialog->LV_Results->rowCount(), 3);
    EXPECT_FALSE(dialog->EB_UpdateMoved->isEnabled());
    expectUndoRedo(before, "Update moved addresses");

    // The tree changed meanwhile: the rows still find their links.
    window->Tree.insertBefore(1, "New", "New=http://new.example/");
    // The new first entry pushes the others down by one: Gone was entry 4 and is now 5. A row that
    // went by its old number would kill the wrong link.
    const std::string beforeKill = treeBytes();
    dialog->LV_Results->selectRow(0);
    // Adds row 1 to the selection without clearing row 0, so that Gone and Also gone are killed
    // together.
    dialog->LV_Results->selectionModel()->select(dialog->LV_Results->model()->index(1, 0),
                                                 QItemSelectionModel::Select |
                                                     QItemSelectionModel::Rows);
    ASSERT_EQ(dialog->selectedRows(), (std::vector<std::size_t>{0, 1}));
    modals.answerNext(QMessageBox::No);
    dialog->EB_KillSelected->click();
    EXPECT_EQ(treeBytes(), beforeKill);
    EXPECT_EQ(shown(), (std::vector<std::string>{"Confirm: Kill 2 links?"}));
    modals.clearShown();
    modals.answerNext(QMessageBox::Yes);
    dialog->EB_KillSelected->click();
    EXPECT_EQ(mainLines(), (std::vector<std::string>{"New", "Site", "\tFine", "\tMoved", "Mail"}));
    EXPECT_EQ(rows(dialog),
              (std::vector<std::string>{"Mail: not checked: Not http or https: mailto"}));
    expectUndoRedo(beforeKill, "Kill selected");
    // Still a single question: neither undo nor redo asks again.
    EXPECT_EQ(shown(), (std::vector<std::string>{"Confirm: Kill 2 links?"}));
}

TEST_F(CheckLinksCommand, AFolderAloneIsCheckedAndAllFineIsSaid)
{
    const std::string urls = "Site\r\n\tFine=" + server.url("/ok") +
                             "\r\n\tFine too=" + server.url("/temporary") +
                             "\r\nGone=" + server.url("/gone404") + "\r\n";
    reloadTree("Site\r\n\tFine\r\n\tFine too\r\nGone\r\n", urls);
    // Site is a folder, so its two links alone are checked; Gone, outside it, would otherwise turn
    // up with its 404.
    select(1);
    window->MenuItem24->trigger();
    EXPECT_EQ(shown(), (std::vector<std::string>{"Check links: All 2 links are fine."}));
    EXPECT_FALSE(window->linkCheckDialog()->isVisible());
}

TEST_F(CheckLinksCommand, CancelLeavesTheTreeUnchangedAndShowsNoResults)
{
    // No answer arrives before the cancel at 300 ms, so the check is certain to be under way then.
    server.delayMs = 5000;
    std::string urls = "Slow\r\n";
    std::string names = "Slow\r\n";
    for (int k = 0; k < 30; ++k) {
        names += "\tL" + std::to_string(k) + "\r\n";
        urls += "\tL" + std::to_string(k) + "=" +
                server.url("/slow", ("127.0.0." + std::to_string(1 + k % 15)).c_str()) + "?" +
                std::to_string(k) + "\r\n";
    }
    reloadTree(names, urls);
    const std::string before = treeBytes();
    select(1);
    bool sawProgress = false;
    // Set before the trigger below, which returns only when the check is over; the timer fires
    // from the event loop that runs meanwhile.
    QTimer::singleShot(300, window.get(), [&] {
        for (QProgressDialog* progress : window->findChildren<QProgressDialog*>()) {
            if (progress->isVisible()) {
                sawProgress = true;
                EXPECT_EQ(progress->windowModality(), Qt::WindowModal);
                // The window takes no input meanwhile: the tree cannot change.
                EXPECT_EQ(QApplication::activeModalWidget(), progress);
                // As the user does: the dialog's Cancel button.
                QPushButton* cancel = progress->findChild<QPushButton*>();
                ASSERT_TRUE(cancel);
                cancel->click();
            }
        }
    });
    QElapsedTimer clock;
    clock.start();
    window->MenuItem24->trigger();
    // Without this, a check that never showed its progress would pass although nobody had pressed
    // Cancel.
    EXPECT_TRUE(sawProgress);
    // Less than the server's delay of 5000 ms, so the cancel did not wait for the answers on their
    // way.
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(treeBytes(), before);
    EXPECT_EQ(window->Tree.undoSteps(), 0u);
    EXPECT_FALSE(window->linkCheckDialog()->isVisible());
    EXPECT_TRUE(shown().empty());
}
