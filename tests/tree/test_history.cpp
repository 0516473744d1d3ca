// Undo and redo of the link tree's changes, and its count of unsaved changes.
#include "tree/linktree.h"

#include "tests/support/scratchdir.h"
#include "tests/tree/treesnapshot.h"
#include "tree/outline.h"
#include "tree/treefiles.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr const char* Names = "Search\r\n\tEngine\r\n\tNews\r\n\t\tDaily\r\nTools\r\n\tEditor\r\n"
                              "Home\r\n";
constexpr const char* Urls = "Search\r\n\tEngine=http://engine.example/\r\n\tNews\r\n"
                             "\t\tDaily=http://daily.example/\r\nTools\r\n"
                             "\tEditor=http://ed.example/\r\nHome=http://home.example/\r\n";

class HistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeBytes(dir / NameTreeFile, Names);
        writeBytes(dir / UrlTreeFile, Urls);
        tree.load(dir.path());
        tree.mainOutline().expand(tree.mainOutline().nodeAt(1));
    }

    ScratchDir dir;
    LinkTree tree;
};

// Random sessions: undoing every step gives back each earlier tree in turn,
// entry for entry, expansion included; redoing them gives each later one.
TEST_F(HistoryTest, UndoAndRedoWalkBackAndForthThroughEveryState)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SetUp();
        RandomEditor editor(seed);
        std::vector<TreeEntries> states{snapshot(tree)};
        for (int k = 0; k < 60; ++k) {
            editor.step(tree);
            states.push_back(snapshot(tree));
        }
        ASSERT_EQ(tree.undoSteps(), states.size() - 1) << "seed " << seed;
        for (std::size_t k = states.size() - 1; k > 0; --k) {
            ASSERT_TRUE(tree.canUndo());
            tree.undo();
            ASSERT_EQ(snapshot(tree), states[k - 1]) << "seed " << seed << " undo to " << k - 1;
        }
        EXPECT_FALSE(tree.canUndo());
        for (std::size_t k = 1; k < states.size(); ++k) {
            ASSERT_TRUE(tree.canRedo());
            tree.redo();
            ASSERT_EQ(snapshot(tree), states[k]) << "seed " << seed << " redo to " << k;
        }
        EXPECT_FALSE(tree.canRedo());

        // A new step after some undos drops what could have been redone.
        tree.undo();
        tree.undo();
        editor.step(tree);
        EXPECT_FALSE(tree.canRedo());
        tree.undo();
        EXPECT_EQ(snapshot(tree), states[states.size() - 3]);
    }
}

TEST_F(HistoryTest, UndoOfAKilledFolderPutsTheWholeSubtreeBackInItsPlace)
{
    const TreeEntries before = snapshot(tree);
    {
        const LinkTree::Step step(tree, "Kill node");
        tree.remove(1);
    }
    EXPECT_EQ(tree.mainOutline().lines(), (std::vector<std::string>{"Tools", "\tEditor", "Home"}));
    EXPECT_EQ(tree.undoLabel(), "Kill node");
    EXPECT_EQ(tree.undo(), 1); // the folder is the entry to show
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_TRUE(tree.mainOutline().nodeAt(1)->isExpanded());
    EXPECT_EQ(tree.redoLabel(), "Kill node");
    tree.redo();
    EXPECT_EQ(tree.shadowOutline().lines(),
              (std::vector<std::string>{"Tools", "\tEditor=http://ed.example/",
                                        "Home=http://home.example/"}));
}

// A command that fails part way leaves the tree, its history and its count
// of changes as they were.
TEST_F(HistoryTest, AStepThatFailsIsTakenBackWhole)
{
    const TreeEntries before = snapshot(tree);
    EXPECT_THROW(
        {
            const LinkTree::Step step(tree, "New folder");
            const int at = tree.insertBefore(2, "Folder", "Folder");
            tree.addLastChild(at, "a", "a=http://a.example/");
            tree.remove(tree.mainOutline().count() + 5);
        },
        EOutlineIndexError);
    EXPECT_EQ(snapshot(tree), before);
    EXPECT_FALSE(tree.canUndo());
    EXPECT_FALSE(tree.isModified());

    // The history goes on as before.
    tree.edit(7, "Start", "Start=http://start.example/");
    EXPECT_EQ(tree.undoLabel(), "Change");
    tree.undo();
    EXPECT_EQ(snapshot(tree), before);
}

TEST_F(HistoryTest, TheTreeKnowsWhetherItHoldsUnsavedChanges)
{
    EXPECT_FALSE(tree.isModified());
    tree.edit(7, "Start", "Start=http://start.example/");
    EXPECT_TRUE(tree.isModified());
    tree.markSaved();
    EXPECT_FALSE(tree.isModified());
    // An undo is a change of its own: what is on disk is the edited tree.
    tree.undo();
    EXPECT_TRUE(tree.isModified());
    tree.load(dir.path());
    EXPECT_FALSE(tree.isModified());
    EXPECT_FALSE(tree.canUndo());
    EXPECT_FALSE(tree.canRedo());
}

// Steps made elsewhere (a journal read back) are done as the commands did them.
TEST_F(HistoryTest, AStepAppliedIsDoneAndUndoneLikeACommand)
{
    LinkTree other;
    other.load(dir.path());
    struct Recorder : TreeHistoryListener
    {
        std::vector<TreeStep> steps;
        void stepDone(const TreeStep& s) override { steps.push_back(s); }
        void stepUndone() override {}
        void stepRedone() override {}
    } recorder;
    tree.addListener(&recorder);
    RandomEditor editor(7);
    for (int k = 0; k < 30; ++k)
        editor.step(tree);
    tree.removeListener(&recorder);

    other.mainOutline().expand(other.mainOutline().nodeAt(1));
    for (const TreeStep& s : recorder.steps)
        other.apply(s);
    EXPECT_EQ(snapshot(other), snapshot(tree));
    while (other.canUndo())
        other.undo();
    LinkTree fresh;
    fresh.load(dir.path());
    EXPECT_EQ(other.mainOutline().lines(), fresh.mainOutline().lines());
    EXPECT_EQ(other.shadowOutline().lines(), fresh.shadowOutline().lines());
}

} // namespace

namespace {

// Every listener hears every step and every reset of the history, in turn.
TEST_F(HistoryTest, EveryListenerHearsTheStepsAndTheResets)
{
    struct Counter : TreeHistoryListener
    {
        std::string heard;
        void stepDone(const TreeStep& s) override { heard += "done:" + s.label + ' '; }
        void stepUndone() override { heard += "undone "; }
        void stepRedone() override { heard += "redone "; }
        void historyReset() override { heard += "reset "; }
    } first, second;
    tree.addListener(&first);
    tree.addListener(&second);
    tree.addListener(&first); // once is enough
    tree.edit(7, "Start", "Start=http://start.example/");
    tree.undo();
    tree.redo();
    tree.load(dir.path());
    tree.removeListener(&second);
    tree.edit(7, "Again", "Again=http://again.example/");
    tree.removeListener(&first);
    EXPECT_EQ(first.heard, "done:Change undone redone reset done:Change ");
    EXPECT_EQ(second.heard, "done:Change undone redone reset ");
}

} // namespace
