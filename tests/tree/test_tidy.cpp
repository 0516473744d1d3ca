#include "tree/tidy.h"

#include "tests/support/loadedtree.h"
#include "tests/support/scratchdir.h"
#include "tree/linktree.h"
#include "tree/treefiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const NameOrder ByBytes = [](std::string_view a, std::string_view b) { return a < b; };

class TidyTest : public LoadedTreeTest
{
protected:
    // The tree files as a save writes them, both in one string.
    std::string bytes()
    {
        const ScratchDir out;
        tree.save(out.path());
        return readBytes(out / NameTreeFile) + "|" + readBytes(out / UrlTreeFile);
    }
    // The step just done is undone and redone, byte for byte.
    void expectUndoRedo(const std::string& before)
    {
        const std::string after = bytes();
        ASSERT_NE(after, before);
        tree.undo();
        EXPECT_EQ(bytes(), before);
        tree.redo();
        EXPECT_EQ(bytes(), after);
    }
};

} // namespace

TEST(Tidy, NormalisedAddress)
{
    struct Row
    {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"HTTP://WWW.Example.COM", "http://www.example.com/"},
        {"http://www.example.com:80/a", "http://www.example.com/a"},
        {"https://www.example.com:443", "https://www.example.com/"},
        {"http://www.example.com:443/", "http://www.example.com:443/"},
        {"https://www.example.com:080/", "https://www.example.com:080/"},
        {"http://www.example.com:/x", "http://www.example.com/x"},
        {"ftp://FTP.example.com:21/pub", "ftp://ftp.example.com/pub"},
        {"http://User:Pw@Host.Example:8080/P?Q=1#F", "http://User:Pw@host.example:8080/P?Q=1#F"},
        {"http://h.example?q=1", "http://h.example/?q=1"},
        {"http://h.example#top", "http://h.example/#top"},
        {"http://h.example/Path/?B=2&a=1#Frag", "http://h.example/Path/?B=2&a=1#Frag"},
        {"http://[FE80::1]:80/", "http://[fe80::1]/"},
        {"MAILTO:Someone@Example.com", "mailto:Someone@Example.com"},
        {"www.example.com/Page", "www.example.com/Page"},
        {"C:\\Files\\x.html", "c:\\Files\\x.html"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(normalisedAddress(r.in), r.out) << r.in;
}

TEST_F(TidyTest, DuplicatesAreGroupedInTreeOrderAndKillingKeepsTheFirst)
{
    load("News\r\n\tA\r\n\tB\r\nWork\r\n\tC\r\n\t\tD\r\nE\r\nF\r\nG\r\n",
         "News\r\n\tA=http://a.example/\r\n\tB=HTTP://B.example:80\r\n"
         "Work\r\n\tC\r\n\t\tD=http://a.example:80/\r\n"
         "E=http://b.example/\r\nF=http://a.example/#other\r\nG=http://A.EXAMPLE\r\n");
    const std::vector<DuplicateGroup> groups = findDuplicates(tree);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].address, "http://a.example/");
    EXPECT_EQ(groups[0].links, (std::vector<int>{2, 6, 9}));
    EXPECT_EQ(groups[1].address, "http://b.example/");
    EXPECT_EQ(groups[1].links, (std::vector<int>{3, 7}));
    EXPECT_EQ(folderPathOf(tree, 6), "Work\\C");
    EXPECT_EQ(folderPathOf(tree, 7), "");

    const std::string before = bytes();
    // D was the only entry of C, and C of Work: both folders go with it.
    EXPECT_EQ(killDuplicates(tree, groups), 3);
    EXPECT_EQ(names(), (Lines{"News", "\tA", "\tB", "F"}));
    EXPECT_EQ(stored(), (Lines{"News", "\tA=http://a.example/", "\tB=HTTP://B.example:80",
                               "F=http://a.example/#other"}));
    EXPECT_EQ(tree.undoSteps(), 1u);
    EXPECT_EQ(tree.undoLabel(), "Kill duplicates");
    expectUndoRedo(before);
    EXPECT_TRUE(findDuplicates(tree).empty());
}

TEST_F(TidyTest, KillLinksPassesOverFoldersAndIndexesThatAreNotThere)
{
    load("F\r\n\tA\r\n\tB\r\nC\r\n", "F\r\n\tA=a\r\n\tB=b\r\nC=c\r\n");
    EXPECT_EQ(killLinks(tree, {1, 3, 3, 99, -1}, "Kill selected"), 1);
    EXPECT_EQ(names(), (Lines{"F", "\tA", "C"}));
    EXPECT_EQ(killLinks(tree, {}, "Kill selected"), 0);
    EXPECT_EQ(tree.undoSteps(), 1u);
}

TEST_F(TidyTest, SortPutsFoldersFirstAndKeepsEqualNamesInOrder)
{
    load("Top\r\n\tzeta\r\n\tSub\r\n\t\ty\r\n\t\tx\r\n\talpha\r\n\tAlpha\r\n\tBox\r\n\t\tb\r\n"
         "Other\r\n",
         "Top\r\n\tzeta=z\r\n\tSub\r\n\t\ty=Y\r\n\t\tx=X\r\n\talpha=1\r\n\tAlpha=2\r\n\tBox\r\n"
         "\t\tb=B\r\nOther=o\r\n");
    tree.mainOutline().expand(tree.mainOutline().nodeAt(3));
    const std::string before = bytes();
    EXPECT_TRUE(sortFolder(tree, 1, false, ByBytes, "Sort folder"));
    EXPECT_EQ(names(), (Lines{"Top", "\tBox", "\t\tb", "\tSub", "\t\ty", "\t\tx", "\tAlpha",
                              "\talpha", "\tzeta", "Other"}));
    EXPECT_EQ(stored(), (Lines{"Top", "\tBox", "\t\tb=B", "\tSub", "\t\ty=Y", "\t\tx=X",
                               "\tAlpha=2", "\talpha=1", "\tzeta=z", "Other=o"}));
    EXPECT_TRUE(tree.mainOutline().nodeAt(4)->isExpanded()) << "Sub stays open";
    EXPECT_EQ(tree.undoLabel(), "Sort folder");
    expectUndoRedo(before);

    // Sorted already: no step.
    EXPECT_FALSE(sortFolder(tree, 1, false, ByBytes, "Sort folder"));
    EXPECT_EQ(tree.undoSteps(), 1u);

    const std::string once = bytes();
    EXPECT_TRUE(sortFolder(tree, 1, true, ByBytes, "Sort folder and subfolders"));
    EXPECT_EQ(names(), (Lines{"Top", "\tBox", "\t\tb", "\tSub", "\t\tx", "\t\ty", "\tAlpha",
                              "\talpha", "\tzeta", "Other"}));
    expectUndoRedo(once);
}

TEST_F(TidyTest, SortTheTopLevelMovesOnlyWhatIsOutOfPlace)
{
    load("c\r\nB\r\n\tz\r\n\ty\r\na\r\nA\r\n\tq\r\n", "c=3\r\nB\r\n\tz=Z\r\n\ty=Y\r\na=1\r\nA\r\n"
                                                      "\tq=Q\r\n");
    const std::string before = bytes();
    EXPECT_TRUE(sortFolder(tree, 0, true, ByBytes, "Sort folder and subfolders"));
    EXPECT_EQ(names(), (Lines{"A", "\tq", "B", "\ty", "\tz", "a", "c"}));
    EXPECT_EQ(stored(), (Lines{"A", "\tq=Q", "B", "\ty=Y", "\tz=Z", "a=1", "c=3"}));
    EXPECT_EQ(tree.undoSteps(), 1u);
    expectUndoRedo(before);
    EXPECT_FALSE(sortFolder(tree, 0, true, ByBytes, "Sort folder and subfolders"));
}

TEST_F(TidyTest, CheckedLinksAreListedRelocatedAndUpdated)
{
    load("F\r\n\tOld\r\n\tKeep\r\nTop\r\n", "F\r\n\tOld=http://old.example/\r\n\tKeep=k\r\n"
                                            "Top=http://top.example/a\r\n");
    std::vector<CheckedLink> links = linksUnder(tree, 0);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].index, 2);
    EXPECT_EQ(links[0].folderPath, "F");
    EXPECT_EQ(links[0].name, "Old");
    EXPECT_EQ(links[0].address, "http://old.example/");
    EXPECT_EQ(linksUnder(tree, 1).size(), 2u);
    EXPECT_EQ(linksUnder(tree, 4).size(), 1u);

    links[0].check = {LinkStatus::Moved, 301, {}, "https://new.example/"};
    links[2].check = {LinkStatus::Moved, 308, {}, "https://top.example/" + std::string(240, 'b')};
    links[1].check = {LinkStatus::Unreachable, 0, "Connection refused", {}};
    EXPECT_EQ(checkLine(links[0]), "moved\t301\tF\tOld\thttp://old.example/\thttps://new.example/");
    EXPECT_EQ(checkLine(links[1]), "unreachable\tConnection refused\tF\tKeep\tk\t");

    // A change elsewhere moves the links; the rows follow.
    tree.insertBefore(1, "New", "New=n");
    const std::string before = bytes();
    EXPECT_EQ(updateMovedAddresses(tree, links), 1)
        << "a text too long for its line is not written";
    EXPECT_EQ(links[0].index, 3);
    EXPECT_EQ(links[0].check.status, LinkStatus::Fine);
    EXPECT_EQ(stored()[2], "\tOld=https://new.example/");
    EXPECT_EQ(names()[2], "\tOld");
    EXPECT_EQ(tree.undoLabel(), "Update moved addresses");
    expectUndoRedo(before);

    // A killed link drops out of the rows.
    tree.remove(5);
    relocate(tree, links);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].name, "Keep");
}
