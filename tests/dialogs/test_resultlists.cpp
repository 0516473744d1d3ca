// The lists of the link check and of the duplicates: what a person needs to
// read of each row stays in view.
#include "dialogs/dialog_look.h"
#include "dialogs/wn_duplicates.h"
#include "dialogs/wn_linkcheck.h"
#include "tests/support/loadedtree.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

const std::string DeepFolder = "Archive\\Old projects 2019\\Research and reading\\Conference "
                               "material\\Talks kept for later";

// Whether a column lies whole inside the view, nothing scrolled.
bool wholeInView(QAbstractItemView* view, QHeaderView* header, int column)
{
    return view->horizontalScrollBar()->value() == 0 &&
           header->sectionViewportPosition(column) >= 0 &&
           header->sectionViewportPosition(column) + header->sectionSize(column) <=
               view->viewport()->width();
}

// A cut folder path keeps its end, where the folder's own name is.
void expectCutAtItsStart(QAbstractItemView* view, const QModelIndex& index)
{
    auto* delegate = dynamic_cast<ElideStartDelegate*>(view->itemDelegateForIndex(index));
    ASSERT_NE(delegate, nullptr);
    QStyleOptionViewItem option;
    delegate->initStyleOption(&option, index);
    EXPECT_EQ(option.textElideMode, Qt::ElideLeft);
    EXPECT_EQ(index.data(Qt::ToolTipRole).toString(), index.data().toString());
}

} // namespace

TEST(ResultLists, TheLinkCheckShowsEachResultWholeBesideALongFolderPath)
{
    TFM_LinkCheck dialog;
    std::vector<CheckedLink> rows(2);
    rows[0].folderPath = DeepFolder;
    rows[0].name = "A talk with a rather long name, as page titles are";
    rows[0].address = "https://www.corvenna.example/talks/2019/very/long/address/of/the/page.html";
    rows[0].check = {LinkStatus::Unreachable, 0, "Connection closed by the server", {}};
    rows[1].folderPath = "Top";
    rows[1].name = "Short";
    rows[1].address = "http://b.example/";
    rows[1].check = {LinkStatus::Moved, 301, {}, "https://b.example/a/new/place/for/it/"};
    dialog.setResults(rows, 2);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QTableWidget* list = dialog.LV_Results;
    QHeaderView* header = list->horizontalHeader();
    EXPECT_TRUE(wholeInView(list, header, 3));
    for (int row = 0; row < 2; ++row) {
        const QString result = list->item(row, 3)->text();
        EXPECT_GE(header->sectionSize(3), list->fontMetrics().horizontalAdvance(result))
            << result.toStdString();
    }
    // The folder and the name give way; the address keeps some room.
    EXPECT_LE(header->sectionSize(0), dialog.width() / 5);
    EXPECT_GE(header->sectionSize(2), 100);
    expectCutAtItsStart(list, list->model()->index(0, 0));
}

class DuplicateList : public LoadedTreeTest
{};

TEST_F(DuplicateList, ShowsTheEndOfEachFolderPath)
{
    std::string names, urls;
    std::string tabs;
    for (const char* folder : {"Archive", "Old projects 2019", "Research and reading",
                               "Conference material", "Talks kept for later"}) {
        names += tabs + folder + "\r\n";
        urls += tabs + folder + "\r\n";
        tabs += "\t";
    }
    names += tabs + "Deep copy\r\nTop copy\r\n";
    urls += tabs + "Deep copy=http://same.example/\r\nTop copy=http://same.example/\r\n";
    load(names, urls);
    TFM_Duplicates dialog;
    dialog.setGroups(tree, findDuplicates(tree));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    QTreeWidget* list = dialog.LV_Groups;
    ASSERT_EQ(list->topLevelItemCount(), 1);
    EXPECT_TRUE(wholeInView(list, list->header(), 1));
    EXPECT_GE(list->header()->sectionSize(0), 200); // the names and addresses keep their room
    const QModelIndex deep = list->model()->index(0, 1, list->model()->index(0, 0));
    EXPECT_TRUE(deep.data().toString().endsWith(QStringLiteral("Talks kept for later")));
    expectCutAtItsStart(list, deep);
}
