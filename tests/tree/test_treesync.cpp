#include "tree/treesync.h"

#include "tests/support/scratchdir.h"
#include "tree/treefiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A tree file pair: names first, addresses in the second file.
void writePair(const fs::path& names, const fs::path& urls, const std::vector<std::string>& lines)
{
    std::string n;
    std::string u;
    for (const std::string& line : lines) {
        const auto eq = line.find('=');
        n += line.substr(0, eq) + "\r\n";
        u += line + "\r\n";
    }
    writeBytes(names, n);
    writeBytes(urls, u);
}

// As a save or a sync tool replaces them: new files renamed over the old.
void writeTree(const fs::path& dir, const std::vector<std::string>& lines)
{
    writePair(dir / "names.new", dir / "urls.new", lines);
    fs::rename(dir / "urls.new", dir / UrlTreeFile);
    fs::rename(dir / "names.new", dir / NameTreeFile);
}

std::vector<std::string> storedLines(const TreeEntries& entries)
{
    std::vector<std::string> lines;
    for (const TreeEntry& e : entries)
        lines.push_back(std::string(static_cast<std::size_t>(e.depth), '\t') + e.stored);
    return lines;
}

} // namespace

TEST(ConflictCopies, NamesOfTheSyncToolsAreRecognised)
{
    struct Row
    {
        const char* name;
        const char* tool; // nullptr: not a conflict copy
    };
    const Row rows[] = {
        {"NameTree.sync-conflict-20261217-093000-ABCDEF1.dat", "Syncthing"},
        {"UrlTree.sync-conflict-20261217-093001-ABCDEF1.dat", "Syncthing"},
        {"NameTree (conflicted copy 2026-12-17 093000).dat", "Nextcloud"},
        {"UrlTree (conflicted copy anna 2026-12-17 093000).dat", "Nextcloud"},
        {"NameTree (laptop's conflicted copy 2026-12-17).dat", "Dropbox"},
        {"UrlTree (Anna's MacBook's conflicted copy 2026-12-17 (1)).dat", "Dropbox"},
        {"UrlTree (laptop's conflicted copy 2026-12-17) (2).dat", "Dropbox"},
        {"NameTree.dat", nullptr},
        {"NameTree.bak", nullptr},
        {"NameTree.Tm$", nullptr},
        {"NameTree.dat.damaged-20261217-093000", nullptr},
        {"NameTree.sync-conflict-20261217-093000-abc.dat", nullptr},
        {".syncthing.NameTree.dat.tmp", nullptr},
        {"OtherTree.sync-conflict-20261217-093000-ABCDEF1.dat", nullptr},
        {"NameTree (conflicted copy).txt", nullptr},
    };
    for (const Row& r : rows) {
        const std::optional<std::string> tool = conflictCopyTool(r.name);
        if (r.tool)
            EXPECT_EQ(tool, std::optional<std::string>(r.tool)) << r.name;
        else
            EXPECT_FALSE(tool) << r.name;
    }
}

TEST(ConflictCopies, TwinsArePairedAndLoneCopiesReported)
{
    const ScratchDir dir;
    const std::vector<std::string> files = {
        // Syncthing copied the two files a second apart.
        "NameTree.sync-conflict-20261217-093000-ABCDEF1.dat",
        "UrlTree.sync-conflict-20261217-093001-ABCDEF1.dat",
        // Another device's copy, an hour later: a pair of its own.
        "NameTree.sync-conflict-20261217-103000-ZZZZZZZ.dat",
        "UrlTree.sync-conflict-20261217-103000-ZZZZZZZ.dat",
        "NameTree (laptop's conflicted copy 2026-12-17).dat",
        "UrlTree (laptop's conflicted copy 2026-12-17).dat",
        "NameTree (conflicted copy 2026-12-17 093000).dat",
        "UrlTree (conflicted copy 2026-12-17 093004).dat",
        // No twin: a different device, and far apart in time.
        "NameTree.sync-conflict-20261217-120000-QQQQQQQ.dat",
        "UrlTree.sync-conflict-20261217-140000-QQQQQQQ.dat",
        "NameTree.dat",
        "UrlTree.dat",
    };
    for (const std::string& f : files)
        writeBytes(dir / f, "a\r\n");

    const ConflictCopies copies = findConflictCopies(dir.path());
    std::vector<std::string> pairs;
    for (const ConflictCopy& c : copies.pairs)
        pairs.push_back(c.tool + ": " + c.names.filename().string() + " + " +
                        c.urls.filename().string());
    EXPECT_EQ(pairs, (std::vector<std::string>{
                         "Nextcloud: NameTree (conflicted copy 2026-12-17 093000).dat + UrlTree "
                         "(conflicted copy 2026-12-17 093004).dat",
                         "Dropbox: NameTree (laptop's conflicted copy 2026-12-17).dat + UrlTree "
                         "(laptop's conflicted copy 2026-12-17).dat",
                         "Syncthing: NameTree.sync-conflict-20261217-093000-ABCDEF1.dat + "
                         "UrlTree.sync-conflict-20261217-093001-ABCDEF1.dat",
                         "Syncthing: NameTree.sync-conflict-20261217-103000-ZZZZZZZ.dat + "
                         "UrlTree.sync-conflict-20261217-103000-ZZZZZZZ.dat",
                     }));
    std::vector<std::string> lone;
    for (const fs::path& p : copies.lone)
        lone.push_back(p.filename().string());
    EXPECT_EQ(lone, (std::vector<std::string>{
                        "NameTree.sync-conflict-20261217-120000-QQQQQQQ.dat",
                        "UrlTree.sync-conflict-20261217-140000-QQQQQQQ.dat",
                    }));
}

TEST(ConflictCopies, MergedAsAUnionThatTwoMachinesAgreeOn)
{
    // Machine A saved its tree and won; B's save became the conflict copy.
    const std::vector<std::string> a = {"Work", "\tmail=http://mail/", "\twiki=http://wiki/",
                                        "news=http://news/", "a-only=http://a/"};
    const std::vector<std::string> b = {"Work", "\tmail=http://mail/", "\tb-only=http://b/",
                                        "news=http://news/"};
    const ScratchDir machineA;
    const ScratchDir machineB;
    for (const ScratchDir* dir : {&machineA, &machineB}) {
        writeTree(dir->path(), a);
        writePair(*dir / "NameTree.sync-conflict-20261217-093000-BBBBBBB.dat",
                  *dir / "UrlTree.sync-conflict-20261217-093000-BBBBBBB.dat", b);
        // A copy that is cut off is left where it is.
        writeBytes(*dir / "NameTree.sync-conflict-20261217-093500-CCCCCCC.dat", "x\r\n\t\t\ty\r\n");
        writeBytes(*dir / "UrlTree.sync-conflict-20261217-093500-CCCCCCC.dat", "x\r\n\t\t\ty\r\n");
    }
    std::vector<std::vector<std::string>> results;
    for (const ScratchDir* dir : {&machineA, &machineB}) {
        const TreePairRead files = readTreePair(*dir / NameTreeFile, *dir / UrlTreeFile);
        ASSERT_TRUE(files.complete) << files.error;
        const CopiesMerge merge =
            mergeConflictCopies(files.entries, findConflictCopies(dir->path()));
        ASSERT_EQ(merge.merged.size(), 1u);
        ASSERT_EQ(merge.left.size(), 2u);
        EXPECT_NE(merge.left[0].second.find("cannot be read completely"), std::string::npos);
        results.push_back(storedLines(merge.entries));

        EXPECT_TRUE(removeConflictCopies(merge.merged).empty());
        EXPECT_FALSE(fs::exists(merge.merged[0].names));
        EXPECT_FALSE(fs::exists(merge.merged[0].urls));
        EXPECT_TRUE(fs::exists(merge.left[0].first));
    }
    EXPECT_EQ(results[0], (std::vector<std::string>{"Work", "\tmail=http://mail/",
                                                    "\twiki=http://wiki/", "\tb-only=http://b/",
                                                    "news=http://news/", "a-only=http://a/"}));
    EXPECT_EQ(results[0], results[1]);
}

TEST(TreeHistory, KeepsTheLastTenVersionsOnceEach)
{
    const ScratchDir tree;
    const ScratchDir state;
    const fs::path history = treeHistoryDir(state.path(), tree.path());
    EXPECT_EQ(history.extension(), ".history");
    EXPECT_TRUE(readTreeHistory(history).empty());
    for (int k = 1; k <= 12; ++k) {
        writeTree(tree.path(), {"F", "\tv=http://v/" + std::to_string(k)});
        ASSERT_TRUE(recordTreeVersion(history, tree.path(), treeFilesIdentity(tree.path())));
        // What was read or written once is one version, however often it is recorded.
        ASSERT_TRUE(recordTreeVersion(history, tree.path(), treeFilesIdentity(tree.path())));
    }
    // Recording drops nothing: the old versions go apart, when nobody waits.
    const auto versionFolders = [&] {
        return std::distance(fs::directory_iterator(history), fs::directory_iterator());
    };
    EXPECT_EQ(versionFolders(), 12);
    EXPECT_EQ(readTreeHistory(history).front().number, 3);
    dropOldTreeVersions(history);
    EXPECT_EQ(versionFolders(), 10);
    EXPECT_FALSE(fs::exists(history / "000002"));
    // A version cut off before its names file was kept is no version.
    fs::create_directory(history / "000013");
    writeBytes(history / "000013" / UrlTreeFile, "F\r\n");
    std::vector<TreeVersion> versions = readTreeHistory(history);
    ASSERT_EQ(versions.size(), 10u);
    EXPECT_EQ(versions.front().number, 3);
    EXPECT_EQ(versions.back().number, 12);
    EXPECT_EQ(storedLines(versions.back().entries),
              (std::vector<std::string>{"F", "\tv=http://v/12"}));

    // Files another writer changed after they were read are not recorded as read.
    const TreeFilesIdentity read = treeFilesIdentity(tree.path());
    writeTree(tree.path(), {"other=http://o/"});
    EXPECT_FALSE(recordTreeVersion(history, tree.path(), read));
    EXPECT_EQ(readTreeHistory(history).back().number, 12);

    // A version is the tree files themselves, not a copy; one written into in
    // place afterwards (so the version changed with it) is not used.
    ASSERT_TRUE(recordTreeVersion(history, tree.path(), treeFilesIdentity(tree.path())));
    versions = readTreeHistory(history);
    ASSERT_EQ(versions.back().number, 14);
    EXPECT_EQ(fs::hard_link_count(tree / NameTreeFile), 2u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    writeBytes(tree / UrlTreeFile, "other=http://changed/\r\n");
    versions = readTreeHistory(history);
    ASSERT_FALSE(versions.empty());
    EXPECT_EQ(versions.back().number, 12);
}

// Machine B made a conflict copy from the tree both machines had, with a
// folder added; machine A meanwhile killed a link and saved. Merged against
// the version the copy grew from, the kill stays and the folder comes in.
TEST(ConflictCopies, MergedThreeWayAgainstTheVersionTheCopyGrewFrom)
{
    const ScratchDir tree;
    const ScratchDir state;
    const fs::path history = treeHistoryDir(state.path(), tree.path());
    const std::vector<std::string> shared = {"Work",
                                             "\tmail=http://mail/?a=1",
                                             "\twiki=http://wiki/",
                                             "news=http://news/",
                                             "old=http://old/",
                                             "Älteres=http://ä/"};
    writeTree(tree.path(), shared);
    ASSERT_TRUE(recordTreeVersion(history, tree.path(), treeFilesIdentity(tree.path())));
    std::vector<std::string> killed = shared;
    killed.erase(killed.begin() + 4);
    writeTree(tree.path(), killed);
    ASSERT_TRUE(recordTreeVersion(history, tree.path(), treeFilesIdentity(tree.path())));
    std::vector<std::string> added = shared;
    added.insert(added.end(), {"New", "\tn=http://n/"});
    writePair(tree / "NameTree.sync-conflict-20261217-093000-BBBBBBB.dat",
              tree / "UrlTree.sync-conflict-20261217-093000-BBBBBBB.dat", added);

    const TreePairRead files = readTreePair(tree / NameTreeFile, tree / UrlTreeFile);
    ASSERT_TRUE(files.complete) << files.error;
    const std::vector<TreeVersion> versions = readTreeHistory(history);
    ASSERT_EQ(versions.size(), 2u);
    const TreePairRead copy =
        readTreePair(tree / "NameTree.sync-conflict-20261217-093000-BBBBBBB.dat",
                     tree / "UrlTree.sync-conflict-20261217-093000-BBBBBBB.dat");
    const std::optional<TreeEntries> base = chooseCopyBase(versions, copy.entries);
    ASSERT_TRUE(base);
    EXPECT_EQ(storedLines(*base), shared);

    const CopiesMerge merge =
        mergeConflictCopies(files.entries, findConflictCopies(tree.path()), versions);
    ASSERT_EQ(merge.merged.size(), 1u);
    EXPECT_TRUE(merge.conflicts.empty());
    std::vector<std::string> expected = killed;
    expected.insert(expected.end(), {"New", "\tn=http://n/"});
    EXPECT_EQ(storedLines(merge.entries), expected);

    // Without the history, a union: the killed link comes back.
    const CopiesMerge unite = mergeConflictCopies(files.entries, findConflictCopies(tree.path()));
    EXPECT_EQ(storedLines(unite.entries).size(), expected.size() + 1);

    // A copy of another tree altogether has no version to grow from.
    EXPECT_FALSE(chooseCopyBase(versions, {{0, "x", "x=http://x/"}, {0, "y", "y=http://y/"}}));
    // The other way round: the other machine's save won and is the tree,
    // read here since; the copy is this machine's own save with the kill.
    fs::remove(tree / "NameTree.sync-conflict-20261217-093000-BBBBBBB.dat");
    fs::remove(tree / "UrlTree.sync-conflict-20261217-093000-BBBBBBB.dat");
    writeTree(tree.path(), added);
    ASSERT_TRUE(recordTreeVersion(history, tree.path(), treeFilesIdentity(tree.path())));
    writePair(tree / "NameTree.sync-conflict-20261217-093001-AAAAAAA.dat",
              tree / "UrlTree.sync-conflict-20261217-093001-AAAAAAA.dat", killed);
    const TreePairRead theirs = readTreePair(tree / NameTreeFile, tree / UrlTreeFile);
    const CopiesMerge won = mergeConflictCopies(theirs.entries, findConflictCopies(tree.path()),
                                                readTreeHistory(history));
    ASSERT_EQ(won.merged.size(), 1u);
    EXPECT_EQ(storedLines(won.entries), expected);
}

TEST(MergeBase, KeptCopyReadsBackAndAChangedFileKeepsNone)
{
    const ScratchDir tree;
    const ScratchDir state;
    writeTree(tree.path(), {"F", "\ta=http://a/", "b=http://b/"});
    const fs::path baseDir = mergeBaseDir(state.path(), tree.path());
    EXPECT_EQ(baseDir.extension(), ".base");
    EXPECT_EQ(baseDir.parent_path(), state.path());

    const TreeFilesIdentity read = treeFilesIdentity(tree.path());
    ASSERT_TRUE(keepMergeBase(baseDir, tree.path(), read));
    const std::optional<TreeEntries> base = readMergeBase(baseDir);
    ASSERT_TRUE(base);
    EXPECT_EQ(storedLines(*base), (std::vector<std::string>{"F", "\ta=http://a/", "b=http://b/"}));
    EXPECT_EQ(entryNames(baseDir), (std::set<std::string>{NameTreeFile, UrlTreeFile}));

    // Another writer renames a new file over the tree after it was read: the
    // base would not be what was read, so there is none.
    writeBytes(tree / "new", "other\r\n");
    fs::rename(tree / "new", tree / UrlTreeFile);
    EXPECT_NE(treeFilesIdentity(tree.path()), read);
    EXPECT_FALSE(keepMergeBase(baseDir, tree.path(), read));
    EXPECT_FALSE(readMergeBase(baseDir));
}

TEST(TreeFilesIdentity, SeesRenamesWritesAndMissingFiles)
{
    const ScratchDir dir;
    writeTree(dir.path(), {"a=1"});
    const TreeFilesIdentity first = treeFilesIdentity(dir.path());
    EXPECT_TRUE(first.names.exists);
    EXPECT_TRUE(first.urls.exists);
    EXPECT_EQ(treeFilesIdentity(dir.path()), first);

    // Same size and bytes, but a new file renamed over the old one.
    writeBytes(dir / "tmp", readBytes(dir / NameTreeFile));
    fs::rename(dir / "tmp", dir / NameTreeFile);
    const TreeFilesIdentity renamed = treeFilesIdentity(dir.path());
    EXPECT_NE(renamed.names, first.names);
    EXPECT_EQ(renamed.urls, first.urls);

    fs::remove(dir / UrlTreeFile);
    EXPECT_FALSE(treeFilesIdentity(dir.path()).urls.exists);
}

TEST(TreePairRead, SaysWhyAPairIsNotWhole)
{
    const ScratchDir dir;
    writeBytes(dir / "n", "a\r\n\t\t\tb\r\n");
    writeBytes(dir / "u", "a=1\r\n\t\t\tb=2\r\n");
    TreePairRead read = readTreePair(dir / "n", dir / "u");
    EXPECT_FALSE(read.complete);
    EXPECT_FALSE(read.error.empty());

    writeBytes(dir / "n", "a\r\nb\r\n");
    writeBytes(dir / "u", "a=1\r\n");
    read = readTreePair(dir / "n", dir / "u");
    EXPECT_FALSE(read.complete);
    EXPECT_FALSE(read.error.empty());

    read = readTreePair(dir / "n", dir / "missing");
    EXPECT_FALSE(read.complete);
    EXPECT_EQ(read.error, "missing is missing");

    writeBytes(dir / "u", "a=1\r\nb=2\r\n");
    read = readTreePair(dir / "n", dir / "u");
    EXPECT_TRUE(read.complete);
    EXPECT_EQ(storedLines(read.entries), (std::vector<std::string>{"a=1", "b=2"}));
}
