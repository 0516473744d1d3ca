/*
 * Checks how an outline numbers, selects, expands and prints its nodes. A node's index is its
 * pre-order position counted from 1, with the root at 0, so inserting or removing shifts the
 * indexes behind it and a test must use the number that holds at that moment. The small cases
 * share a seven-node tree and compare lists of texts or events. The larger ones run the outline
 * beside a model: a flat list of levels and texts, or a second outline filled another way.
 * Failures are compared by message, which errorOf turns into a string.
 */
#include "tree/outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

// Builds an outline from lines with leading tabs, as a tree file would.
void fill(Outline& outline, std::initializer_list<const char*> lines)
{
    for (const char* line : lines)
        outline.addLine(line);
}

// Starts at 1 because index 0 answers with the root, which has no line of its own. An outline
// without nodes gives an empty list.
std::vector<std::string> texts(const Outline& outline)
{
    std::vector<std::string> result;
    for (int i = 1; i <= outline.count(); ++i)
        result.emplace_back(outline.nodeAt(i)->text());
    return result;
}

// Gives back the message of the std::exception that f throws, or "no error" when f returns, so one
// comparison covers both outcomes. The result of f is dropped, and anything else thrown passes
// through.
template <typename F> std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

// Messages are compared letter by letter, so rewording one in the outline breaks these tests. The
// first is for an index out of range, the second for a null node, a line that skips a level, or a
// level too deep.
constexpr const char* IndexError = "Invalid outline node index";
constexpr const char* NodeError = "Invalid outline node (NIL)";

// A: 1, A1: 2, A1a: 3, A2: 4, B: 5, C: 6, C1: 7
class OutlineTest : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so changes made in one never reach the next.
    // Nothing is expanded at this point, which the selection test relies on.
    void SetUp() override { fill(outline, {"A", "\tA1", "\t\tA1a", "\tA2", "B", "C", "\tC1"}); }
    Outline outline;
};

} // namespace

TEST(OutlineEmpty, HasNoNodesAndNoSelection)
{
    Outline outline;
    EXPECT_EQ(outline.count(), 0);
    EXPECT_EQ(outline.selectedIndex(), -1);
    // Index 0 is legal even here and names the root, while 1 is already past the end.
    EXPECT_EQ(outline.nodeAt(0), outline.root());
    EXPECT_EQ(errorOf([&] { outline.nodeAt(1); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.selectIndex(1); }), IndexError);
    EXPECT_EQ(outline.fullPath(outline.root()), "");
}

TEST_F(OutlineTest, NumbersNodesInPreOrderWithLevels)
{
    EXPECT_EQ(texts(outline), (std::vector<std::string>{"A", "A1", "A1a", "A2", "B", "C", "C1"}));
    // Entry i - 1 belongs to node i: A1a has index 3, and levels[2] is 3.
    const std::vector<int> levels{1, 2, 3, 2, 1, 1, 2};
    for (int i = 1; i <= outline.count(); ++i) {
        EXPECT_EQ(outline.nodeAt(i)->index(), i);
        EXPECT_EQ(outline.nodeAt(i)->level(), levels[i - 1]) << i;
    }
    // Rows count from 0 among siblings: A2 follows A1 under A, so its row is 1 although its index
    // is 4.
    EXPECT_EQ(outline.rowOf(outline.nodeAt(4)), 1);
    EXPECT_EQ(outline.nodeAt(4)->parent(), outline.nodeAt(1));
    EXPECT_TRUE(outline.nodeAt(1)->hasChildren());
    EXPECT_FALSE(outline.nodeAt(5)->hasChildren());
    EXPECT_EQ(errorOf([&] { outline.nodeAt(8); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.nodeAt(-1); }), IndexError);
}

TEST_F(OutlineTest, AddAndInsertPlaceNodesAndRenumber)
{
    // Under index 0 both append a top-level node after all others.
    EXPECT_EQ(outline.addLastChild(0, "D"), 8);
    EXPECT_EQ(outline.insertBefore(0, "E"), 9);
    EXPECT_EQ(outline.nodeAt(9)->level(), 1);

    // The last child of a folder goes after its last descendant.
    EXPECT_EQ(outline.addLastChild(1, "A3"), 5);
    // A3 took index 5, so B moved on to 6.
    EXPECT_EQ(outline.nodeAt(6)->text(), "B");

    // Insert at i+1 below folder i makes the folder's first child.
    EXPECT_EQ(outline.insertBefore(2, "A0"), 2);
    EXPECT_EQ(outline.nodeAt(2)->parent(), outline.nodeAt(1));
    EXPECT_EQ(outline.rowOf(outline.nodeAt(2)), 0);

    // Insert before a nested node keeps it a sibling at the same level.
    EXPECT_EQ(outline.insertBefore(4, "A1-"), 4);
    // A1 stands at 3 since A0 came in before it. A1a was at 4 and is now at 5.
    EXPECT_EQ(outline.nodeAt(4)->parent(), outline.nodeAt(3));

    EXPECT_EQ(texts(outline), (std::vector<std::string>{"A", "A0", "A1", "A1-", "A1a", "A2", "A3",
                                                        "B", "C", "C1", "D", "E"}));
    for (int i = 1; i <= outline.count(); ++i)
        EXPECT_EQ(outline.nodeAt(i)->index(), i);

    // A leaf becomes a folder by getting a child.
    EXPECT_EQ(outline.addLastChild(8, "B1"), 9);
    EXPECT_TRUE(outline.nodeAt(8)->hasChildren());
}

TEST_F(OutlineTest, BadIndexesRaiseAndChangeNothing)
{
    // The accepted range depends on the call: 0 means the root when adding or inserting, but
    // remove refuses it. With seven nodes, 8 is the first index past the end.
    EXPECT_EQ(errorOf([&] { outline.addLastChild(-1, "x"); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.addLastChild(8, "x"); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.insertBefore(-1, "x"); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.insertBefore(8, "x"); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.remove(0); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.remove(8); }), IndexError);
    EXPECT_EQ(errorOf([&] { outline.expand(nullptr); }), NodeError);
    EXPECT_EQ(outline.count(), 7);
}

TEST_F(OutlineTest, DeleteRemovesSubtreeAndRenumbers)
{
    outline.remove(1); // A with three nodes below it
    EXPECT_EQ(texts(outline), (std::vector<std::string>{"B", "C", "C1"}));
    EXPECT_EQ(outline.nodeAt(2)->index(), 2); // C was 6, now 6 - 4

    // Deleting the last child turns the folder into a link node.
    outline.remove(3);
    EXPECT_FALSE(outline.nodeAt(2)->hasChildren());

    outline.clear();
    EXPECT_EQ(outline.count(), 0);
    EXPECT_TRUE(outline.root()->children().empty());
}

// Selecting a hidden node selects the outermost collapsed folder above it instead. The same call
// with 3 therefore gives 1, then 2, then 3 as A and A1 are opened.
TEST_F(OutlineTest, SelectIndexStopsAtTheTopmostCollapsedAncestor)
{
    outline.selectIndex(3); // A1a, inside collapsed A
    EXPECT_EQ(outline.selectedIndex(), 1);

    outline.expand(outline.nodeAt(1));
    outline.selectIndex(3); // A open, A1 collapsed
    EXPECT_EQ(outline.selectedIndex(), 2);

    outline.expand(outline.nodeAt(2));
    outline.selectIndex(3);
    EXPECT_EQ(outline.selectedIndex(), 3);
    EXPECT_FALSE(outline.nodeAt(7)->isExpanded());

    outline.selectIndex(0); // selects nothing, changes nothing
    EXPECT_EQ(outline.selectedIndex(), 3);

    outline.remove(2); // the selection goes with its node
    EXPECT_EQ(outline.selectedIndex(), -1);

    // Removing A1 took A1a along, so A, A2, B and C now hold 1 to 4 and this selects C, which has
    // no folder above it to hide it. Z then pushes it to 5.
    outline.selectIndex(4);
    outline.insertBefore(1, "Z"); // the selection follows its node
    EXPECT_EQ(outline.selectedIndex(), 5);
}

TEST_F(OutlineTest, ExpandAndCollapseRaiseEventsInOrder)
{
    std::vector<int> expanded, collapsed;
    // The handlers store the index passed to them, so the lists show the order of the events as
    // well as the nodes concerned.
    outline.OnExpand = [&](int i) { expanded.push_back(i); };
    outline.OnCollapse = [&](int i) { collapsed.push_back(i); };

    outline.expand(outline.nodeAt(5)); // a link node can be expanded too
    EXPECT_EQ(expanded, (std::vector<int>{5}));
    EXPECT_TRUE(outline.nodeAt(5)->isExpanded());

    expanded.clear();
    outline.expandSubtree(outline.nodeAt(1));
    // Children come before their parent: A1a (3), A1 (2), A2 (4), then A (1).
    EXPECT_EQ(expanded, (std::vector<int>{3, 2, 4, 1}));

    expanded.clear();
    outline.expandAll();
    // Nodes 1 to 5 were open already and still raise the event, so it does not prove a change of
    // state. The root comes last, as 0.
    EXPECT_EQ(expanded, (std::vector<int>{3, 2, 4, 1, 5, 7, 6, 0}));
    for (int i = 1; i <= outline.count(); ++i)
        EXPECT_TRUE(outline.nodeAt(i)->isExpanded());

    outline.collapseAll();
    // Collapsing goes the other way, parent before children, which is plain index order from the
    // root on.
    EXPECT_EQ(collapsed, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int i = 1; i <= outline.count(); ++i)
        EXPECT_FALSE(outline.nodeAt(i)->isExpanded());
}

TEST_F(OutlineTest, FullPathAndLines)
{
    EXPECT_EQ(outline.fullPath(outline.nodeAt(3)), "A\\A1\\A1a");
    EXPECT_EQ(outline.fullPath(outline.nodeAt(5)), "B");
    // A node at level n gets n - 1 tabs, so the result equals the lines that SetUp put in.
    EXPECT_EQ(outline.lines(),
              (std::vector<std::string>{"A", "\tA1", "\t\tA1a", "\tA2", "B", "C", "\tC1"}));
}

TEST(OutlineText, IsCutAt255Bytes)
{
    Outline outline;
    const std::string long300(300, 'x');
    outline.addLastChild(0, long300);
    EXPECT_EQ(outline.nodeAt(1)->text(), std::string(255, 'x'));
    // The cut applies to the new text as a whole: of 301 bytes, "=" and 254 x remain.
    outline.setText(outline.nodeAt(1), "=" + long300);
    EXPECT_EQ(outline.nodeAt(1)->text(), "=" + std::string(254, 'x'));
    outline.setText(outline.nodeAt(1), "");
    EXPECT_EQ(outline.nodeAt(1)->text(), "");
}

TEST(OutlineLines, DeepLineIsCutTo255BytesWithItsTabs)
{
    Outline outline;
    // Every line goes one level below the one before it, since a bigger jump would be refused.
    for (int level = 1; level <= 200; ++level)
        outline.addLine(std::string(static_cast<std::size_t>(level - 1), '\t') +
                        (level == 200 ? std::string(100, 'y') : "n"));
    EXPECT_EQ(outline.nodeAt(200)->level(), 200);
    // Lines count from 0, so 199 is node 200. The limit includes the tabs: 199 of them leave 255 -
    // 199 = 56 bytes of the 100 in the text.
    EXPECT_EQ(outline.line(199), std::string(199, '\t') + std::string(56, 'y'));
}

// Thousands of random changes, each also made to a plain list of lines, so
// that nodes and texts whose room is used again, texts written over shorter
// ones and texts across many blocks all keep what was put in them.
TEST(OutlineChurn, MatchesAPlainListOfLinesThroughRandomChanges)
{
    // expected[i - 1] mirrors node i. In pre-order the levels alone settle parents and subtrees,
    // so the model needs no links.
    struct Line
    {
        int level;
        std::string text;
    };
    std::vector<Line> expected;
    Outline outline;
    std::mt19937 random(7);
    // Both ends are included: pick(3) gives 0, 1, 2 or 3.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(random); };
    // It starts from lines read in one go, as from a file: the folders'
    // lists, the nodes and the texts then share blocks, which the changes
    // grow past and free from.
    std::vector<std::string> read;
    for (int level = 1; read.size() < 400;) {
        expected.push_back({level, std::string(static_cast<std::size_t>(1 + pick(40)), 'r')});
        read.push_back(std::string(static_cast<std::size_t>(level - 1), '\t') +
                       expected.back().text);
        // The level changes by -2 to 1 and stays at 1 or more, so no line is refused for skipping
        // a level. After level 3 comes one from 1 to 4.
        level = std::max(1, level + pick(3) - 2);
    }
    // Two bytes are added per line, the length of a CR LF ending, to get the size such a file
    // would have.
    std::size_t bytes = 0;
    for (const std::string& line : read)
        bytes += line.size() + 2;
    outline.reserveForFile(bytes);
    std::size_t next = 0;
    // The callback hands over one line per call and returns false at the end. The views point into
    // read, which is not changed again.
    outline.addLines([&](std::string_view& line) {
        if (next == read.size())
            return false;
        line = read[next++];
        return true;
    });
    auto subtreeEnd = [&](int index) { // one past the node's last descendant
        // index counts from 1, so expected[index] is already the line after the node. With levels
        // 1, 2, 3, 2, 1 and index 1, the scan passes three deeper lines and returns 4.
        std::size_t k = static_cast<std::size_t>(index);
        while (k < expected.size() && expected[k].level > expected[index - 1].level)
            ++k;
        return k;
    };
    for (int step = 0; step < 6000; ++step) {
        const int count = static_cast<int>(expected.size());
        // At most 120 bytes, below the 255 where a text is cut, so node and model must match
        // exactly.
        const std::string text(static_cast<std::size_t>(pick(120)),
                               static_cast<char>('a' + step % 26));
        const int index = pick(count);
        // Below 50 nodes only the two adding cases can be drawn, which keeps removals from
        // draining the outline.
        switch (count < 50 ? pick(1) : pick(3)) {
        case 0: {
            const int level = index == 0 ? 1 : expected[index - 1].level + 1;
            const std::size_t at = index == 0 ? expected.size() : subtreeEnd(index);
            // at counts from 0 and the returned index from 1. The assertion ends the test on a
            // mismatch, because the model would be out of step from then on.
            ASSERT_EQ(outline.addLastChild(index, text), static_cast<int>(at) + 1);
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), {level, text});
            break;
        }
        case 1: {
            if (index == 0)
                break;
            ASSERT_EQ(outline.insertBefore(index, text), index);
            expected.insert(expected.begin() + index - 1, {expected[index - 1].level, text});
            break;
        }
        case 2:
            if (index == 0)
                break;
            outline.remove(index);
            // The model still holds the subtree here, so its end can be worked out although the
            // outline has already dropped it.
            expected.erase(expected.begin() + index - 1,
                           expected.begin() + static_cast<std::ptrdiff_t>(subtreeEnd(index)));
            break;
        case 3:
            if (index == 0)
                break;
            outline.setText(outline.nodeAt(index), text);
            expected[static_cast<std::size_t>(index) - 1].text = text;
            break;
        }
        if (step % 500 == 0 || step == 5999) {
            ASSERT_EQ(outline.count(), static_cast<int>(expected.size()));
            for (int i = 1; i <= outline.count(); ++i) {
                const TNewOutlineNode* node = outline.nodeAt(i);
                ASSERT_EQ(node->index(), i);
                ASSERT_EQ(node->level(), expected[static_cast<std::size_t>(i) - 1].level);
                ASSERT_EQ(node->text(), expected[static_cast<std::size_t>(i) - 1].text);
                ASSERT_EQ(node->parent()->children()[static_cast<std::size_t>(outline.rowOf(node))],
                          node);
                // A node has children exactly when the next one in pre-order is deeper.
                ASSERT_EQ(node->hasChildren(),
                          i < outline.count() && outline.nodeAt(i + 1)->level() > node->level());
            }
        }
    }
}

// Lines placed in batches, the second continuing folders of the first,
// give the outline that placing them one by one gives; a line that cannot
// be placed keeps the lines before it, each under its folder.
TEST(OutlineBatch, PlacesLinesAsOneByOneDoes)
{
    std::mt19937 random(3);
    std::vector<std::string> lines;
    int level = 1;
    for (int i = 0; i < 5000; ++i) {
        lines.push_back(std::string(static_cast<std::size_t>(level - 1), '\t') + std::to_string(i));
        level = std::max(1, level + std::uniform_int_distribution<int>(-2, 1)(random));
    }
    // Eight tabs ask for level 9, while the steps above average below zero and keep the lines near
    // level 1.
    lines.push_back("\t\t\t\t\t\t\t\tjump");
    lines.push_back("never placed");

    Outline single, batches;
    for (const std::string& line : lines) {
        if (errorOf([&] { single.addLine(line); }) != "no error")
            break;
    }
    // Shared by both batches: the first stops at 2500 and the second goes on from there.
    std::size_t k = 0;
    auto batch = [&](std::size_t end) {
        // end is copied because the parameter is gone once batch returns, while k outlives both
        // calls.
        return [&, end](std::string_view& line) {
            if (k == end)
                return false;
            line = lines[k++];
            return true;
        };
    };
    batches.addLines(batch(2500));
    EXPECT_EQ(errorOf([&] { batches.addLines(batch(lines.size())); }), NodeError);

    ASSERT_EQ(batches.count(), 5000);
    EXPECT_EQ(batches.lines(), single.lines());
    // Begins at 0 so that the root's own child list is compared too.
    for (int i = 0; i <= single.count(); ++i) {
        std::vector<int> want, got;
        for (const TNewOutlineNode* child : single.nodeAt(i)->children())
            want.push_back(child->index());
        for (const TNewOutlineNode* child : batches.nodeAt(i)->children())
            got.push_back(child->index());
        ASSERT_EQ(got, want) << "children of node " << i;
    }
}

TEST(OutlineDepth, ANodeBeyondTheDeepestLevelIsRefused)
{
    Outline outline;
    // Index 0 is the root, so the first pass adds a top-level node and later ones go below the
    // node just made.
    int deepest = 0;
    for (int level = 1; level <= 0xFFFF; ++level)
        deepest = outline.addLastChild(deepest, "n");
    EXPECT_EQ(outline.nodeAt(deepest)->level(), 0xFFFF);
    EXPECT_EQ(errorOf([&] { outline.addLastChild(deepest, "x"); }), NodeError);
    EXPECT_EQ(outline.count(), 0xFFFF);
    // This parent is at level 0xFFFE, so its child still fits. It lands behind the deepest node,
    // at index 0x10000.
    outline.addLastChild(deepest - 1, "sibling");
    EXPECT_EQ(outline.nodeAt(0xFFFF + 1)->level(), 0xFFFF);
}

struct PlacingCase
{
    const char* name;
    std::vector<std::string> lines;
    std::vector<int> levels; // of the nodes placed
    // True when a line is refused; levels then lists what was placed before it.
    bool nodeError;
};

class OutlinePlacing : public ::testing::TestWithParam<PlacingCase>
{};

TEST_P(OutlinePlacing, LeadingTabsAndSpacesGiveTheLevel)
{
    const PlacingCase& c = GetParam();
    Outline outline;
    std::string error = "no error";
    for (const std::string& line : c.lines) {
        error = errorOf([&] { outline.addLine(line); });
        if (error != "no error")
            break;
    }
    EXPECT_EQ(error, c.nodeError ? NodeError : "no error");
    std::vector<int> levels;
    for (int i = 1; i <= outline.count(); ++i) {
        levels.push_back(outline.nodeAt(i)->level());
        // No row has a blank inside its text, so one found here would be indentation that was not
        // removed.
        EXPECT_EQ(outline.nodeAt(i)->text().find_first_of("\t "), std::string::npos);
    }
    EXPECT_EQ(levels, c.levels);
}

// Leading tabs and spaces count one each: a tab and a space give level 3. A line may go one level
// below the previous one at most, so three tabs after level 2 ask for 4 and are refused, as is a
// first line with a tab. A line without text is still a node, at the level its blanks give.
INSTANTIATE_TEST_SUITE_P(
    Rows, OutlinePlacing,
    ::testing::Values(
        PlacingCase{"UpAndDown", {"a", "\tb", "\t\tc", "\td", "e"}, {1, 2, 3, 2, 1}, false},
        PlacingCase{"SpaceCountsAsLevel", {"a", " b", "\t c"}, {1, 2, 3}, false},
        PlacingCase{"ClosesSeveralLevels", {"a", "\tb", "\t\tc", "d"}, {1, 2, 3, 1}, false},
        PlacingCase{"EmptyLinesAreNodes", {"a", "", "\t", "b"}, {1, 1, 2, 1}, false},
        PlacingCase{"FirstLineIndented", {"\ta", "b"}, {}, true},
        PlacingCase{"JumpKeepsNodesBefore", {"a", "\tb", "\t\t\tc", "d"}, {1, 2}, true}),
    [](const auto& row) { return std::string(row.param.name); });
