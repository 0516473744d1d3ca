// `linvara --merge` handed to the window that has the tree open: the
// request as the window gets it from the tree folder's socket.
#include "tests/support/mainwindowfixture.h"

#include "platform/treefolderowner.h"
#include "tree/linktree.h"

#include <QFileDialog>

namespace fs = std::filesystem;

namespace {

// Callers pass the same outline twice: bare names, then the same lines with "=address" after the
// links; a tab puts a line one level down. The folder is created here because the tests name
// folders below a scratch directory that are not there yet.
void writeTree(const fs::path& dir, const std::string& names, const std::string& urls)
{
    fs::create_directories(dir);
    writeBytes(dir / NameTreeFile, names);
    writeBytes(dir / UrlTreeFile, urls);
}

// The window's tree is the one in other/base plus Neu, so a merge from that base has to keep
// something the window added.
class MergeRequests : public MainWindowFixture
{
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // The tree both grew from, and the window's tree with a link added.
        writeTree(other / "base", "Work\r\n\tWiki\r\n\tMail\r\n",
                  "Work\r\n\tWiki=http://wiki/\r\n\tMail=http://mail/\r\n");
        withTree("Work\r\n\tWiki\r\n\tMail\r\n\tNeu\r\n",
                 "Work\r\n\tWiki=http://wiki/\r\n\tMail=http://mail/\r\n\tNeu=http://neu/?a=1\r\n");
        start();
        // Boxes from starting up are dropped here, so the counts of 0 and 2 below cover just what
        // the test brings up.
        modals.clearShown();
    }

    // Calls the window's handler directly, without a socket, and hands back its reply. An empty
    // base path asks for a merge with no common ancestor.
    TreeFolderReply ask(const fs::path& folder, const fs::path& base)
    {
        // "copy" is the name the reply repeats: merging the folder copy2 still answers "Merged
        // copy into the tree".
        TreeFolderRequest request{TreeFolderRequest::Verb::Merge,
                                  QByteArray::fromStdString(folder.string()),
                                  "copy",
                                  {},
                                  {}};
        request.base = QByteArray::fromStdString(base.string());
        return window->FM_MainOnRequest(request);
    }

    std::vector<std::string> shadowLines() const { return window->Tree.shadowOutline().lines(); }

    ScratchDir other;
};

TEST_F(MergeRequests, AMergeIsOneUndoableStepAndConflictsAreListed)
{
    // The other machine renamed a link, gave the wiki a new address and
    // changed the mail address, which the window's tree had not touched.
    writeTree(other / "copy", "Work\r\n\tWiki\r\n\tPost\r\n",
              "Work\r\n\tWiki=http://wiki.example/\r\n\tPost=http://mail/\r\n");
    const std::vector<std::string> before = shadowLines();
    // Against the base, the copy has a new Wiki address and Post in place of Mail; the window has
    // Neu added. No entry was changed on both sides, so all three changes go in without a
    // conflict.
    const TreeFolderReply reply = ask(other / "copy", other / "base");
    EXPECT_EQ(reply.status, 0) << reply.err.toStdString();
    EXPECT_EQ(reply.out.toStdString(), "Merged copy into the tree\n");
    EXPECT_EQ(reply.err.toStdString(), "");
    EXPECT_EQ(shadowLines(),
              (std::vector<std::string>{"Work", "\tWiki=http://wiki.example/",
                                        "\tPost=http://mail/", "\tNeu=http://neu/?a=1"}));
    EXPECT_EQ(window->Tree.undoSteps(), 1u);
    EXPECT_EQ(window->Tree.undoLabel(), "Merge");
    EXPECT_TRUE(window->modified());
    EXPECT_EQ(modals.shown().size(), 0u);

    // Both renamed Neu: both are kept and the conflict is listed.
    writeTree(other / "copy2", "Work\r\n\tWiki\r\n\tMail\r\n\tNeu\r\n",
              "Work\r\n\tWiki=http://wiki/\r\n\tMail=http://mail/\r\n\tNeu=http://neu/?a=2\r\n");
    writeTree(other / "base2", "Work\r\n\tWiki\r\n\tMail\r\n\tNeu\r\n",
              "Work\r\n\tWiki=http://wiki/\r\n\tMail=http://mail/\r\n\tNeu=http://neu/\r\n");
    // Back to the starting tree: the second merge needs Neu with ?a=1 here against ?a=2 in the
    // files, both different from the base.
    window->Tree.undo();
    EXPECT_EQ(shadowLines(), before);
    const TreeFolderReply clash = ask(other / "copy2", other / "base2");
    // A conflict is no failure: the status stays 0, out gives the count and err names the entry.
    EXPECT_EQ(clash.status, 0);
    EXPECT_EQ(clash.out.toStdString(), "Merged copy into the tree, with 1 conflict\n");
    EXPECT_EQ(clash.err.toStdString(),
              "linvara: conflict: in Work: \"Neu=http://neu/\" became \"Neu=http://neu/?a=1\" here "
              "and \"Neu=http://neu/?a=2\" in the files; both are kept\n");
    EXPECT_EQ(shadowLines().size(), 5u);
}

TEST_F(MergeRequests, ATreeThatCannotBeReadChangesNothing)
{
    writeTree(other / "half", "Work\r\n", "Work\r\n");
    // Names can still be read, so a merge that took them over before looking for the addresses
    // would show up as a changed tree.
    fs::remove(other / "half" / UrlTreeFile);
    const std::vector<std::string> before = shadowLines();
    const TreeFolderReply reply = ask(other / "half", {});
    EXPECT_EQ(reply.status, 1);
    EXPECT_NE(reply.err.toStdString().find("UrlTree.dat is missing"), std::string::npos)
        << reply.err.toStdString();
    EXPECT_EQ(shadowLines(), before);
    EXPECT_EQ(window->Tree.undoSteps(), 0u);
}

// "Import bookmarks..." given another tree folder's NameTree.dat merges
// that tree in, entries both hold once.
TEST_F(MergeRequests, ImportingATreeFilesNamesMergesThatTree)
{
    const ScratchDir home; // no browser profiles to choose from
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.path().c_str());
    writeTree(other / "copy", "Work\r\n\tWiki\r\nCaf\xC3\xA9\r\n",
              "Work\r\n\tWiki=http://wiki/\r\nCaf\xC3\xA9=http://caf\xC3\xA9/?a=1\r\n");
    // Set up before the click, because the file dialog is answered while MenuItem15OnClick is
    // still running.
    modals.answerNext([&](QWidget* box) {
        auto* dialog = qobject_cast<QFileDialog*>(box);
        if (!dialog)
            throw std::logic_error("a file dialog was expected");
        dialog->selectFile(QString::fromStdString((other / "copy" / NameTreeFile).string()));
        return int(QDialog::Accepted);
    });
    window->MenuItem15OnClick();
    qputenv("HOME", savedHome);
    // The picked file holds names alone, but the new last entry arrives with its address, so the
    // UrlTree.dat beside it was read too. Mail and Neu stay although the copy lacks them.
    EXPECT_EQ(shadowLines(), (std::vector<std::string>{
                                 "Work", "\tWiki=http://wiki/", "\tMail=http://mail/",
                                 "\tNeu=http://neu/?a=1", "Caf\xC3\xA9=http://caf\xC3\xA9/?a=1"}));
    EXPECT_EQ(window->Tree.undoLabel(), "Merge");
    // The file dialog comes first, the closing message second.
    ASSERT_EQ(modals.shown().size(), 2u);
    EXPECT_EQ(modals.shown()[1].text.toStdString(),
              "The tree of " + (other / "copy").string() + " was merged into this tree.");
}

} // namespace
