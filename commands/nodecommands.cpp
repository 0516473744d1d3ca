// Node commands of the main window: the selection and expansion that the
// hidden twin outline follows, and the commands of the tool strip and menu.
// Every change of the tree goes through the link tree, at the selected index
// of MainOutline.
#include "app/wn_linvara.h"

#include "dialogs/wn_about.h"
#include "dialogs/wn_editline.h"
#include "dialogs/wn_editwww.h"
#include "dialogs/wn_seeknode.h"
#include "platform/explorerbutton.h"
#include "platform/modals.h"
#include "platform/tnewoutline.h"
#include "tree/linktree.h"

#include <QAction>
#include <QLineEdit>

#include <algorithm>
#include <vector>

namespace {

std::string textOf(const QLineEdit* line)
{
    return line->text().toStdString();
}

} // namespace

void TFM_Main::MainOutlineOnMouseClick(QPoint point)
{
    if (TNewOutlineNode* node = MainOutline->nodeAtPoint(point))
        Tree.mainOutline().selectIndex(node->index());
}

void TFM_Main::EBTN_NewFolderOnClick()
{
    TFM_EditLine* editLine = editLineDialog();
    editLine->EditLine->setFocus();
    if (m_modals.exec(editLine) != mrConfirm)
        return;
    // Without a selection (an empty tree) the folder ends the top level.
    const int selected = Tree.mainOutline().selectedIndex();
    const std::string name = textOf(editLine->EditLine);
    // The folder comes with two links to the maker's pages, in one change.
    const LinkTree::Step step(Tree, "New folder");
    Tree.insertBefore(std::max(selected, 0),
                      {{0, name, name},
                       {1, "Corvenna Corporate Site", std::string("Corvenna=") + MakerSiteAddress},
                       {1, "Corvenna Dutch Shadow", std::string("Corvenna=") + HomePageAddress}});
}

void TFM_Main::EBTN_EditNodeOnClick()
{
    const int i = Tree.mainOutline().selectedIndex();
    if (i < 1)
        return; // nothing selected, as on an empty tree: nothing to edit
    const TNewOutlineNode* stored = ShadowOutline.nodeAt(i);
    const std::string before(stored->text());
    if (stored->hasChildren()) {
        TFM_EditLine* editLine = editLineDialog();
        editLine->EditLine->setText(QString::fromStdString(before));
        if (m_modals.exec(editLine) != mrConfirm)
            return;
        const std::string name = textOf(editLine->EditLine);
        const LinkTree::Step step(Tree, "Edit node");
        Tree.edit(i, name, name);
    } else {
        TFM_EditNode* editNode = editNodeDialog();
        editNode->EditInfo->setText(QString::fromStdString(std::string(namePart(before))));
        editNode->EditWWW->setText(QString::fromStdString(std::string(addressPart(before))));
        if (m_modals.exec(editNode) != mrConfirm)
            return;
        const std::string name = linkName(textOf(editNode->EditInfo));
        {
            const LinkTree::Step step(Tree, "Edit node");
            Tree.edit(i, name, name + "=" + textOf(editNode->EditWWW));
        }
        showSelectedAddress(); // the selection stays, its address changed
    }
}

void TFM_Main::EBTN_KillFolderOnClick()
{
    const Outline& main = Tree.mainOutline();
    const int i = main.selectedIndex();
    if (i < 1)
        return; // nothing selected, as on an empty tree: nothing to kill
    if (!m_modals.confirm(this, QStringLiteral("Kill this folder?"), killDetail(i)))
        return;
    const LinkTree::Step step(Tree, "Kill node");
    Tree.remove(i);
}

QString TFM_Main::killDetail(int index) const
{
    const Outline& main = Tree.mainOutline();
    TNewOutlineNode* node = main.nodeAt(index);
    const QString name = QString::fromStdString(std::string(node->text()));
    if (!node->hasChildren())
        return QStringLiteral("The link \"%1\" goes.").arg(name);
    int links = 0;
    const int end = main.lastDescendant(node)->index();
    for (int k = index + 1; k <= end; ++k) {
        if (!main.nodeAt(k)->hasChildren())
            ++links;
    }
    if (links == 1)
        return QStringLiteral("The folder \"%1\" goes, with the 1 link in it.").arg(name);
    return QStringLiteral("The folder \"%1\" goes, with the %2 links in it.")
        .arg(name, QString::number(links));
}

void TFM_Main::MenuItem17OnClick()
{
    showEntry(Tree.undo());
}

void TFM_Main::MenuItem18OnClick()
{
    showEntry(Tree.redo());
}

void TFM_Main::showEntry(int index)
{
    Outline& main = Tree.mainOutline();
    if (index <= 0 || index > main.count())
        return;
    TNewOutlineNode* node = main.nodeAt(index);
    std::vector<TNewOutlineNode*> closed;
    for (TNewOutlineNode* up = node->parent(); up != main.root(); up = up->parent()) {
        if (!up->isExpanded())
            closed.push_back(up);
    }
    for (auto it = closed.rbegin(); it != closed.rend(); ++it)
        main.expand(*it);
    main.selectIndex(index);
    MainOutline->syncExpansion();
    MainOutline->scrollTo(MainOutline->outlineModel()->indexOf(node));
    showSelectedAddress(); // also when the entry was selected already
}

void TFM_Main::ExplorerButton1OnClick()
{
    m_allOpen = !m_allOpen;
    if (m_allOpen) {
        Tree.mainOutline().expandAll();
        ExplorerButton1->setCaption(QStringLiteral("Close All"));
    } else {
        Tree.mainOutline().collapseAll();
        ExplorerButton1->setCaption(QStringLiteral("Open All"));
        Tree.mainOutline().expand(Tree.mainOutline().nodeAt(1)); // its children stay in view
    }
}

void TFM_Main::chooseBrowser(const char* program)
{
    Session.chooseBrowser(program);
    showBrowserChoice(program);
}

void TFM_Main::showBrowserChoice(const std::string& program)
{
    MenuItem4->setChecked(program == "NETSCAPE.EXE");
    MenuItem5->setChecked(program == "EXPLORE.EXE");
}

void TFM_Main::MenuItem4OnClick()
{
    chooseBrowser("NETSCAPE.EXE");
}

void TFM_Main::MenuItem5OnClick()
{
    chooseBrowser("EXPLORE.EXE");
}

void TFM_Main::MenuItem7OnClick()
{
    TFM_SeekNode* seekNode = seekNodeDialog();
    seekNode->setMode(TFM_SeekNode::SeekMode::Names);
    seekNode->show();
    seekNode->raise();
    seekNode->activateWindow();
}

void TFM_Main::MenuItem1OnClick()
{
    m_modals.exec(aboutDialog());
}

void TFM_Main::MenuItem2OnClick()
{
    EBTN_EditNodeOnClick();
}
