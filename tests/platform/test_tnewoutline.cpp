#include "platform/tnewoutline.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

QPixmap solid(Qt::GlobalColor colour)
{
    QPixmap p(32, 32);
    p.fill(colour);
    return p;
}

class OutlineViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        outline.resize(300, 400);
        for (const char* line : {"A", "\tA1", "\t\tA1a", "\tA2", "B", "C", "\tC1"})
            nodes.addLine(line);
        nodes.OnExpand = [this](int i) { expanded.push_back(i); };
        nodes.OnCollapse = [this](int i) { collapsed.push_back(i); };
        outline.OnItemFocus = [this](int i) { focused.push_back(i); };
        outline.OnItemSelect = [this](int i) { chosen.push_back(i); };
        outline.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));
    }
    QModelIndex indexOf(int i) { return outline.outlineModel()->indexOf(nodes.nodeAt(i)); }
    QPoint centreOf(int i) { return outline.visualRect(indexOf(i)).center(); }

    Outline nodes;
    TNewOutline outline{nodes};
    std::vector<int> expanded, collapsed, focused, chosen;
};

} // namespace

TEST(OutlineModel, StaysConsistentThroughEveryChange)
{
    Outline nodes;
    TNewOutline outline{nodes};
    QAbstractItemModelTester tester(outline.outlineModel(),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const char* line : {"A", "\tA1", "\t\tA1a", "\tA2", "B"})
        nodes.addLine(line);
    nodes.insertBefore(2, "A0");
    nodes.addLastChild(5, "A2a");
    nodes.insertBefore(0, "Z");
    nodes.setText(nodes.nodeAt(1), "A!");
    nodes.remove(3);
    nodes.remove(1);
    nodes.expandAll();
    nodes.collapseAll();
    nodes.clear();
    {
        Outline::BulkChange bulk(nodes);
        nodes.addLine("X");
        nodes.addLine("\tY");
    }
    EXPECT_EQ(outline.outlineModel()->rowCount(), 1);
    EXPECT_EQ(outline.outlineModel()->rowCount(outline.outlineModel()->index(0, 0)), 1);
}

TEST_F(OutlineViewTest, PicturesFollowTheKindOfNode)
{
    outline.setPictureLeaf(solid(Qt::green));
    outline.setPictureOpen(solid(Qt::red));
    outline.setPictureClosed(solid(Qt::blue));
    outline.setPictureSize(QSize(17, 17));
    auto colourAt = [&](int i) {
        const auto icon =
            outline.outlineModel()->data(indexOf(i), Qt::DecorationRole).value<QIcon>();
        const QImage image = icon.pixmap(QSize(17, 17)).toImage();
        EXPECT_EQ(image.size(), QSize(17, 17));
        return QColor(image.pixel(8, 8));
    };
    EXPECT_EQ(colourAt(5), QColor(Qt::green)); // B: no children
    EXPECT_EQ(colourAt(1), QColor(Qt::blue));  // A: collapsed folder
    nodes.expand(nodes.nodeAt(1));
    EXPECT_EQ(colourAt(1), QColor(Qt::red));
    nodes.remove(7); // C loses its only child and is drawn as a leaf
    EXPECT_EQ(colourAt(6), QColor(Qt::green));
}

TEST_F(OutlineViewTest, UserExpansionRaisesTheOutlineEventsOnce)
{
    outline.expand(indexOf(1)); // as the view's expand button does
    EXPECT_EQ(expanded, (std::vector<int>{1}));
    EXPECT_TRUE(nodes.nodeAt(1)->isExpanded());

    outline.setCurrentIndex(indexOf(1));
    QTest::keyClick(&outline, Qt::Key_Left);
    EXPECT_EQ(collapsed, (std::vector<int>{1}));
    EXPECT_FALSE(nodes.nodeAt(1)->isExpanded());

    // What the program expands shows in the view, and raises its event once.
    expanded.clear();
    nodes.expand(nodes.nodeAt(6));
    outline.syncExpansion();
    EXPECT_TRUE(outline.isExpanded(indexOf(6)));
    EXPECT_EQ(expanded, (std::vector<int>{6}));
}

TEST_F(OutlineViewTest, SelectionByMouseKeysAndProgram)
{
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, centreOf(5));
    EXPECT_EQ(nodes.selectedIndex(), 5);
    EXPECT_TRUE(focused.empty()); // posted, not sent
    QCoreApplication::processEvents();
    EXPECT_EQ(focused, (std::vector<int>{5}));

    QTest::keyClick(&outline, Qt::Key_Down);
    EXPECT_EQ(nodes.selectedIndex(), 6);
    QTest::keyClick(&outline, Qt::Key_Return);
    EXPECT_EQ(chosen, (std::vector<int>{6}));

    QTest::mouseDClick(outline.viewport(), Qt::LeftButton, {}, centreOf(1));
    EXPECT_EQ(chosen, (std::vector<int>{6, 1}));
    EXPECT_FALSE(nodes.nodeAt(1)->isExpanded()); // a double-click opens nothing by itself

    // The program's selection shows in the view; a hidden node gives way to
    // its nearest shown ancestor.
    nodes.selectIndex(3);
    EXPECT_EQ(nodes.selectedIndex(), 1);
    EXPECT_EQ(outline.currentIndex(), indexOf(1));
}

TEST_F(OutlineViewTest, SelectionStaysWithItsNodeWhileRowsComeAndGo)
{
    QTest::mouseClick(outline.viewport(), Qt::LeftButton, {}, centreOf(5)); // B
    QCoreApplication::processEvents();
    focused.clear();

    nodes.insertBefore(1, "Z");
    nodes.remove(2); // A with its subtree, above B
    QCoreApplication::processEvents();
    EXPECT_EQ(nodes.selectedIndex(), 2);
    EXPECT_EQ(nodes.nodeAt(2)->text(), "B");
    EXPECT_EQ(outline.currentIndex(), indexOf(2));
    EXPECT_TRUE(focused.empty()); // the user moved nothing

    nodes.remove(2); // the selected node itself
    QCoreApplication::processEvents();
    EXPECT_EQ(nodes.selectedIndex(), -1);
    EXPECT_TRUE(outline.selectionModel()->selectedRows().isEmpty());
    EXPECT_TRUE(focused.empty());
}

TEST_F(OutlineViewTest, NodeAtPointCoversEveryRowAndNothingBelow)
{
    nodes.expandAll();
    for (int i = 1; i <= nodes.count(); ++i)
        EXPECT_EQ(outline.nodeAtPoint(centreOf(i)), nodes.nodeAt(i)) << i;
    const QRect last = outline.visualRect(indexOf(7));
    EXPECT_EQ(outline.nodeAtPoint({last.left() + 2, last.bottom()}), nodes.nodeAt(7));
    EXPECT_EQ(outline.nodeAtPoint({last.left() + 2, last.bottom() + 1}), nullptr);
}

TEST_F(OutlineViewTest, ErrorsOfHandlersRunForTheUserAreReported)
{
    std::vector<std::string> reported;
    outline.OnError = [&](const std::exception& e) { reported.push_back(e.what()); };
    outline.OnItemSelect = [&](int) { nodes.nodeAt(99); };
    outline.setCurrentIndex(indexOf(2));
    QTest::keyClick(&outline, Qt::Key_Return);
    EXPECT_EQ(reported, (std::vector<std::string>{"Invalid outline node index"}));
}

TEST(OutlineViewLarge, ExpandAllAndCollapseAllStayQuickWith100000Nodes)
{
    Outline nodes;
    TNewOutline outline{nodes};
    outline.resize(300, 400);
    {
        Outline::BulkChange bulk(nodes);
        for (int i = 0; i < 100'000; ++i)
            nodes.addLine(std::string(static_cast<std::size_t>(i % 5), '\t') + "node");
    }
    outline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&outline));

    QElapsedTimer timer;
    timer.start();
    nodes.expandAll();
    outline.syncExpansion();
    outline.scrollToBottom();
    QCoreApplication::processEvents();
    EXPECT_TRUE(outline.isExpanded(outline.outlineModel()->indexOf(nodes.nodeAt(99'996))));
    EXPECT_EQ(
        outline.nodeAtPoint(
            outline.visualRect(outline.outlineModel()->indexOf(nodes.nodeAt(100'000))).center()),
        nodes.nodeAt(100'000));
    nodes.collapseAll();
    outline.syncExpansion();
    QCoreApplication::processEvents();
    EXPECT_FALSE(outline.isExpanded(outline.outlineModel()->indexOf(nodes.nodeAt(1))));
    // Generous even for a slow machine; a per-node relayout would take minutes.
    EXPECT_LT(timer.elapsed(), 5000);
}
