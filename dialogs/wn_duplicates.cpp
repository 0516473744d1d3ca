/*
 * Shows groups of links as a two-level list and hands the chosen ones to a callback; it changes no
 * link itself. setGroups stores the groups and builds the rows, tagging each with its group's
 * index into m_groups. The button handlers go from those tags back to the stored groups and pass
 * them to OnKeepFirst. Rows and m_groups must therefore change together, and setGroups is the
 * place where both are replaced.
 */
#include "dialogs/wn_duplicates.h"

#include "dialogs/dialog_look.h"
#include "tree/linktree.h"
#include "tree/outline.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

TFM_Duplicates::TFM_Duplicates(QWidget* parent) : TForm(parent)
{
    setObjectName(QStringLiteral("FM_Duplicates"));
    setWindowTitle(QStringLiteral("Find duplicates"));
    resize(640, 420);

    LB_Count = new QLabel(this);
    LV_Groups = new QTreeWidget(this);
    LV_Groups->setColumnCount(2);
    LV_Groups->setHeaderLabels({QStringLiteral("Address / name"), QStringLiteral("Folder")});
    LV_Groups->setSelectionMode(QAbstractItemView::ExtendedSelection);
    LV_Groups->setRootIsDecorated(true);
    // The folder column is as wide as its paths need, up to two fifths of
    // the list, and a path that still does not fit shows its end.
    LV_Groups->header()->setStretchLastSection(false);
    LV_Groups->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The view does not take ownership of a delegate, so the list is made its parent to have it
    // deleted along with the list.
    LV_Groups->setItemDelegateForColumn(1, new ElideStartDelegate(LV_Groups));

    EB_KeepFirst = new QPushButton(QStringLiteral("Keep the first, kill the others"), this);
    EB_KeepFirstAll =
        new QPushButton(QStringLiteral("Keep the first, kill the others in all groups"), this);
    EB_Close = new QPushButton(QStringLiteral("Close"), this);
    // The default button is the harmless one, so Enter closes the dialog instead of killing links.
    EB_Close->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(EB_KeepFirst);
    buttons->addWidget(EB_KeepFirstAll);
    buttons->addStretch();
    buttons->addWidget(EB_Close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LB_Count);
    layout->addWidget(LV_Groups);
    layout->addLayout(buttons);

    connect(EB_KeepFirst, &QPushButton::clicked, this, &TFM_Duplicates::EB_KeepFirstOnClick);
    connect(EB_KeepFirstAll, &QPushButton::clicked, this, &TFM_Duplicates::EB_KeepFirstAllOnClick);
    connect(EB_Close, &QPushButton::clicked, this, [this] { done(mrAbort); });
    // The button follows the selection, including one made in code by selectGroup.
    connect(LV_Groups, &QTreeWidget::itemSelectionChanged, this,
            [this] { EB_KeepFirst->setEnabled(!LV_Groups->selectedItems().isEmpty()); });
}

void TFM_Duplicates::setGroups(const LinkTree& tree, std::vector<DuplicateGroup> groups)
{
    m_groups = std::move(groups);
    // The same node index is used in both outlines: the main one gives the link's name, the shadow
    // one the text that holds its address.
    const Outline& main = tree.mainOutline();
    const Outline& stored = tree.shadowOutline();
    LV_Groups->clear();
    QList<QTreeWidgetItem*> items;
    std::size_t links = 0;
    for (std::size_t g = 0; g < m_groups.size(); ++g) {
        const DuplicateGroup& group = m_groups[g];
        auto* top = new QTreeWidgetItem(
            {treeText(group.address), QStringLiteral("%1 links").arg(group.links.size())});
        // The group's index goes on the heading and on each link row below it, so selecting either
        // one leads to the whole group.
        top->setData(0, Qt::UserRole, static_cast<qulonglong>(g));
        // Rows keep the order of group.links, so the first row under a heading is the link that
        // counts as the first.
        for (const int index : group.links) {
            auto* row =
                new QTreeWidgetItem({treeText(main.nodeAt(index)->text()) + QStringLiteral("  ") +
                                         treeText(addressPart(stored.nodeAt(index)->text())),
                                     treeText(folderPathOf(tree, index))});
            row->setData(0, Qt::UserRole, static_cast<qulonglong>(g));
            // The path may be cut at its start in the column; the tool tip gives it whole.
            row->setToolTip(1, row->text(1));
            top->addChild(row);
        }
        links += group.links.size();
        items.append(top);
    }
    LV_Groups->addTopLevelItems(items);
    LV_Groups->expandAll();
    // Fitted to the contents first, because the limit below reads the resulting width. In a dialog
    // 640 wide the limit is 256: a path needing 300 gets 256, one needing 90 keeps 90. The limit
    // itself does not drop below 120, however narrow the dialog.
    LV_Groups->resizeColumnToContents(1);
    LV_Groups->setColumnWidth(1,
                              std::min(LV_Groups->columnWidth(1), std::max(120, width() * 2 / 5)));
    LB_Count->setText(m_groups.empty()
                          ? QStringLiteral("No two links have the same address.")
                          : QStringLiteral("%1 links in %2 groups have the same address.")
                                .arg(links)
                                .arg(m_groups.size()));
    // A newly filled list has no selection; itemSelectionChanged turns this button on later.
    EB_KeepFirst->setEnabled(false);
    EB_KeepFirstAll->setEnabled(!m_groups.empty());
}

void TFM_Duplicates::selectGroup(std::size_t group)
{
    // Headings stand in the order of m_groups, so the index serves for both. One past the end is
    // ignored, as is any index while the list is empty.
    if (group < static_cast<std::size_t>(LV_Groups->topLevelItemCount()))
        LV_Groups->setCurrentItem(LV_Groups->topLevelItem(static_cast<int>(group)));
}

void TFM_Duplicates::EB_KeepFirstOnClick()
{
    // A set, because several selected rows may belong to one group, which must be handed over
    // once. A heading of group 2 and two rows of group 0 give {0, 2}, in ascending order whatever
    // the order of selection.
    std::set<std::size_t> chosen;
    for (const QTreeWidgetItem* item : LV_Groups->selectedItems())
        chosen.insert(item->data(0, Qt::UserRole).toULongLong());
    std::vector<DuplicateGroup> groups;
    for (const std::size_t g : chosen)
        groups.push_back(m_groups.at(g));
    // Without a selection or a callback the click has no effect.
    if (!groups.empty() && OnKeepFirst)
        OnKeepFirst(groups);
}

void TFM_Duplicates::EB_KeepFirstAllOnClick()
{
    if (!m_groups.empty() && OnKeepFirst)
        OnKeepFirst(m_groups);
}
