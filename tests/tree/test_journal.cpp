// The journal of unsaved changes: written as the tree changes, read back and
// replayed onto the tree it names, whole records only.
#include "tree/journal.h"

#include "tests/support/scratchdir.h"
#include "tests/tree/treesnapshot.h"
#include "tree/outline.h"
#include "tree/treefiles.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* Names = "Search\r\n\tEngine\r\n\tNews\r\n\t\tDaily\r\nTools\r\n\tEditor\r\n";
constexpr const char* Urls = "Search\r\n\tEngine=http://engine.example/\r\n\tNews\r\n"
                             "\t\tDaily=http://daily.example/\r\nTools\r\n"
                             "\tEditor=http://ed.example/\r\n";

class JournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeBytes(dir / NameTreeFile, Names);
        writeBytes(dir / UrlTreeFile, Urls);
        tree.load(dir.path());
        file = journalPath(dir / "state", dir.path());
    }

    // A tree freshly loaded from the files, with the journal replayed onto it.
    JournalReplay replayed(LinkTree& onto, const fs::path& from)
    {
        onto.load(dir.path());
        return replayJournal(onto, readJournal(from));
    }

    ScratchDir dir;
    LinkTree tree;
    fs::path file;
};

TEST_F(JournalTest, IsKeptOutsideTheTreeFolderUnderANameMadeFromItsPath)
{
    ScratchDir other;
    const fs::path a = journalPath("/state", dir.path());
    EXPECT_EQ(a.parent_path(), "/state");
    EXPECT_EQ(a.filename().string().rfind(dir.path().filename().string() + "-", 0), 0u) << a;
    EXPECT_EQ(a.extension(), ".journal");
    EXPECT_EQ(journalPath("/state", dir.path() / "." / ""), a);
    EXPECT_NE(journalPath("/state", other.path()), a);
}

// A session of random steps, undos, redos and a browser choice, replayed onto
// the tree as loaded, gives the session's tree and history.
TEST_F(JournalTest, ReplayingASessionGivesItsTreeAndItsHistory)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SetUp();
        Journal journal(file, journalBaseOf(dir.path()));
        tree.addListener(&journal);
        RandomEditor editor(seed);
        for (int k = 0; k < 40; ++k) {
            if (editor.pick(5) == 0 && tree.canUndo())
                tree.undo();
            else if (editor.pick(5) == 0 && tree.canRedo())
                tree.redo();
            else
                editor.step(tree);
            if (k == 20)
                journal.browserChosen("NETSCAPE.EXE");
        }
        journal.flush();
        ASSERT_TRUE(journal.error().empty()) << journal.error();

        const JournalContents contents = readJournal(file);
        EXPECT_EQ(contents.base, journalBaseOf(dir.path()));
        EXPECT_FALSE(contents.cutOff);
        EXPECT_EQ(contents.wholeBytes, fs::file_size(file));
        LinkTree back;
        const JournalReplay replay = replayed(back, file);
        ASSERT_TRUE(replay.applied) << replay.error;
        EXPECT_EQ(replay.browser, "NETSCAPE.EXE");
        EXPECT_EQ(snapshot(back), snapshot(tree)) << "seed " << seed;
        EXPECT_EQ(back.undoSteps(), tree.undoSteps());
        EXPECT_EQ(back.canRedo(), tree.canRedo());
        EXPECT_TRUE(back.isModified());
        tree.removeListener(&journal);
    }
}

// A crash while a record is written leaves part of it: every whole step
// before the cut is replayed, never a part of one.
TEST_F(JournalTest, ACutOrDamagedLastRecordLeavesEveryWholeStepBeforeIt)
{
    Journal journal(file, journalBaseOf(dir.path()));
    tree.addListener(&journal);
    RandomEditor editor(3);
    for (int k = 0; k < 5; ++k)
        editor.step(tree);
    const std::uint64_t before = journal.bytesWritten();
    const TreeEntries fourSteps = snapshot(tree);
    {
        // A step of several changes: a cut inside it must not leave half.
        const LinkTree::Step step(tree, "Import bookmarks");
        for (int k = 0; k < 4; ++k)
            tree.insertBefore(0, "imported", "imported=http://i.example/");
    }
    journal.flush();
    tree.removeListener(&journal);
    const std::string whole = readBytes(file);
    ASSERT_EQ(whole.size(), journal.bytesWritten());

    const fs::path cut = dir / "cut.journal";
    for (std::uint64_t length = before; length < whole.size(); ++length) {
        writeBytes(cut, std::string_view(whole).substr(0, length));
        const JournalContents contents = readJournal(cut);
        EXPECT_EQ(contents.wholeBytes, before);
        EXPECT_EQ(contents.cutOff, length != before);
        LinkTree back;
        ASSERT_TRUE(replayed(back, cut).applied);
        ASSERT_EQ(snapshot(back), fourSteps) << "cut at " << length;
    }
    for (std::uint64_t at = before; at < whole.size(); at += 7) {
        std::string damaged = whole;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
        writeBytes(cut, damaged);
        LinkTree back;
        ASSERT_TRUE(replayed(back, cut).applied);
        ASSERT_EQ(snapshot(back), fourSteps) << "damaged at " << at;
    }

    // Going on after the cut: the torn bytes go, new records follow the whole ones.
    writeBytes(cut, std::string_view(whole).substr(0, whole.size() - 3));
    LinkTree back;
    const JournalContents contents = readJournal(cut);
    back.load(dir.path());
    ASSERT_TRUE(replayJournal(back, contents).applied);
    {
        Journal resumed(cut, contents);
        back.addListener(&resumed);
        back.edit(1, "Found", "Found");
        back.removeListener(&resumed);
    }
    LinkTree again;
    ASSERT_TRUE(replayed(again, cut).applied);
    EXPECT_EQ(snapshot(again), snapshot(back));
    EXPECT_FALSE(readJournal(cut).cutOff);
}

TEST_F(JournalTest, AJournalThatIsNotAJournalCannotBeRead)
{
    const fs::path bad = dir / "bad.journal";
    for (const std::string& bytes :
         {std::string(), std::string("LINVARA JOURNAL 9\n"),
          std::string("LINVARA JOURNAL 1\n\x05\0\0\0", 22), std::string(NameTreeFile)}) {
        writeBytes(bad, bytes);
        EXPECT_THROW(readJournal(bad), EJournalError) << bytes;
    }
    EXPECT_THROW(readJournal(dir / "missing.journal"), EJournalError);
}

// A journal that cannot be done to the tree it is given (other files than it
// was written for) changes nothing.
TEST_F(JournalTest, AJournalThatDoesNotFitTheTreeChangesNothing)
{
    {
        Journal journal(file, journalBaseOf(dir.path()));
        tree.addListener(&journal);
        tree.edit(1, "Found", "Found");
        tree.remove(5);
        tree.removeListener(&journal);
    }
    writeBytes(dir / NameTreeFile, "Search\r\n\tEngine\r\n");
    writeBytes(dir / UrlTreeFile, "Search\r\n\tEngine=http://engine.example/\r\n");
    const JournalBase changed = journalBaseOf(dir.path());
    EXPECT_NE(readJournal(file).base, changed);

    LinkTree other;
    const JournalReplay replay = replayed(other, file);
    EXPECT_FALSE(replay.applied);
    EXPECT_FALSE(replay.error.empty());
    EXPECT_EQ(other.mainOutline().lines(), (std::vector<std::string>{"Search", "\tEngine"}));
    EXPECT_FALSE(other.canUndo());
    EXPECT_FALSE(other.isModified());

    const fs::path kept = keepJournalAside(file, 0);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(kept.filename().string().rfind(file.filename().string() + ".damaged-19700101-", 0),
              0u)
        << kept;
    EXPECT_EQ(readJournal(kept).records.size(), 2u);
}

// The stamps see a file replaced with one of the same size and time.
TEST_F(JournalTest, TheBaseSeesTheTreeFilesChange)
{
    const JournalBase base = journalBaseOf(dir.path());
    EXPECT_EQ(base.treeDir, fs::canonical(dir.path()).string());
    EXPECT_TRUE(base.names.exists && base.urls.exists);
    const auto time = fs::last_write_time(dir / NameTreeFile);
    std::string names = Names;
    names[0] = 's';
    writeBytes(dir / NameTreeFile, names);
    fs::last_write_time(dir / NameTreeFile, time);
    EXPECT_NE(journalBaseOf(dir.path()).names, base.names);
    EXPECT_EQ(journalBaseOf(dir.path()).urls, base.urls);
    fs::remove(dir / UrlTreeFile);
    EXPECT_FALSE(journalBaseOf(dir.path()).urls.exists);
}

TEST_F(JournalTest, IsMadeAtTheFirstChangePrivateAndGoesWhenDiscarded)
{
    Journal journal(file, journalBaseOf(dir.path()));
    EXPECT_FALSE(fs::exists(file));
    tree.addListener(&journal);
    tree.edit(1, "Found", "Found");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    journal.discard();
    EXPECT_FALSE(fs::exists(file));
    tree.removeListener(&journal);
}

// The cost of a change does not grow with the tree: a new folder with its
// two links is a few hundred bytes on a tree of any size.
TEST_F(JournalTest, ANewFolderTakesLessThanAKilobyte)
{
    Journal journal(file, journalBaseOf(dir.path()));
    tree.addListener(&journal);
    tree.edit(1, "Found", "Found"); // the head is written with the first change
    for (int k = 0; k < 2000; ++k)
        tree.addLastChild(5, "Link", "Link=http://link.example/some/longer/path");
    const std::uint64_t before = journal.bytesWritten();
    {
        const LinkTree::Step step(tree, "New folder");
        const int at = tree.insertBefore(2, "A new folder", "A new folder");
        tree.addLastChild(at, "Corvenna Corporate Site", "Corvenna=http://www.corvenna.example/");
        tree.addLastChild(at, "Corvenna Dutch Shadow",
                          "Corvenna=http://home.corvenna.example/dutchshadow/");
    }
    EXPECT_LT(journal.bytesWritten() - before, 1024u);
    tree.removeListener(&journal);
}

// A write that fails (here: the file size limit, as a full disk would) stops
// the journal; what it holds is every whole record before the failure.
TEST_F(JournalTest, AFailedWriteLeavesWholeRecordsAndSaysWhy)
{
    Journal journal(file, journalBaseOf(dir.path()));
    tree.addListener(&journal);
    tree.edit(1, "Found", "Found");
    const TreeEntries firstEdit = snapshot(tree);
    const std::uint64_t limit = journal.bytesWritten() + 40;

    struct rlimit saved
    {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    tree.edit(2, std::string(100, 'x'), std::string(100, 'x'));
    tree.edit(2, "Short", "Short");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(journal.error().empty());
    tree.edit(3, "After", "After"); // nothing more is written
    journal.flush();
    tree.removeListener(&journal);
    const JournalContents contents = readJournal(file);
    EXPECT_FALSE(contents.cutOff);
    LinkTree back;
    ASSERT_TRUE(replayed(back, file).applied);
    EXPECT_EQ(snapshot(back), firstEdit);
}

} // namespace
