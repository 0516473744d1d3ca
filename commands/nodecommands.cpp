// Node commands of the main window: the selection and expansion that the
// hidden twin outline follows, and the commands of the tool strip and menu.
// Every change of the tree is made at one index, to MainOutline first and
// ShadowOutline second; when the second fails the first is undone, so the
// two never fall out of step.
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

namespace {

std::string textOf(const QLineEdit* line)
{
    return line->text().toStdString();
}

// A name never holds "=": the stored text's address begins after the first one.
std::string cleanName(const std::string& text)
{
    return std::string(namePart(cleanNodeText(text)));
}

} // namespace

void TFM_Main::MainOutlineOnItemFocus(int index)
{
    ShadowOutline.selectIndex(index);
}

void TFM_Main::MainOutlineOnItemSelect(int index)
{
    ShadowOutline.selectIndex(index);
}

void TFM_Main::MainOutlineOnExpand(int index)
{
    ShadowOutline.expand(ShadowOutline.nodeAt(index));
}

void TFM_Main::MainOutlineOnCollapse(int index)
{
    ShadowOutline.collapse(ShadowOutline.nodeAt(index));
}

void TFM_Main::MainOutlineOnMouseClick(QPoint point)
{
    if (TNewOutlineNode* node = MainOutline->nodeAtPoint(point))
        MainOutline->selectIndex(node->index());
}

void TFM_Main::insertEntry(int index, const std::string& name, const std::string& stored)
{
    const int at = MainOutline->insertBefore(index, name);
    try {
        ShadowOutline.insertBefore(index, stored);
    } catch (...) {
        MainOutline->remove(at);
        throw;
    }
}

void TFM_Main::EBTN_NewFolderOnClick()
{
    m_editLine->EditLine->setFocus();
    if (m_modals.exec(m_editLine) != mrConfirm)
        return;
    m_modified = true;
    const int i = MainOutline->selectedIndex();
    const std::string name = cleanNodeText(textOf(m_editLine->EditLine));
    insertEntry(i, name, name);
    // Node i now exists in both outlines, so adding under it cannot fail.
    MainOutline->addLastChild(i, "Corvenna Corporate Site");
    MainOutline->addLastChild(i, "Corvenna Dutch Shadow");
    ShadowOutline.addLastChild(i, std::string("Corvenna=") + MakerSiteAddress);
    ShadowOutline.addLastChild(i, std::string("Corvenna=") + HomePageAddress);
}

void TFM_Main::EBTN_EditNodeOnClick()
{
    const int i = MainOutline->selectedIndex();
    TNewOutlineNode* stored = ShadowOutline.nodeAt(i);
    const std::string before = stored->text();
    std::string storedText, shownText;
    if (stored->hasChildren()) {
        m_editLine->EditLine->setText(QString::fromStdString(before));
        if (m_modals.exec(m_editLine) != mrConfirm)
            return;
        storedText = shownText = cleanNodeText(textOf(m_editLine->EditLine));
    } else {
        m_editNode->EditInfo->setText(QString::fromStdString(std::string(namePart(before))));
        m_editNode->EditWWW->setText(QString::fromStdString(std::string(addressPart(before))));
        if (m_modals.exec(m_editNode) != mrConfirm)
            return;
        shownText = cleanName(textOf(m_editNode->EditInfo));
        storedText = cleanNodeText(shownText + "=" + textOf(m_editNode->EditWWW));
    }
    m_modified = true;
    ShadowOutline.setText(stored, storedText);
    try {
        MainOutline->setText(MainOutline->nodeAt(i), shownText);
    } catch (...) {
        ShadowOutline.setText(stored, before);
        throw;
    }
}

void TFM_Main::EBTN_KillFolderOnClick()
{
    if (!m_modals.confirm(this, QStringLiteral("Kill this folder?")))
        return;
    m_modified = true;
    const int i = MainOutline->selectedIndex();
    // A subtree cannot be put back once deleted: make sure the twin has the
    // node before either outline changes.
    ShadowOutline.nodeAt(i);
    MainOutline->remove(i);
    ShadowOutline.remove(i);
}

void TFM_Main::ExplorerButton1OnClick()
{
    m_allOpen = !m_allOpen;
    if (m_allOpen) {
        MainOutline->expandAll();
        ExplorerButton1->setCaption(QStringLiteral("Close All"));
    } else {
        MainOutline->collapseAll();
        ExplorerButton1->setCaption(QStringLiteral("Open All"));
        MainOutline->expand(MainOutline->nodeAt(1)); // its children stay in view
    }
}

void TFM_Main::chooseBrowser(const char* program)
{
    m_webViewer = program;
    MenuItem4->setChecked(m_webViewer == "NETSCAPE.EXE");
    MenuItem5->setChecked(m_webViewer == "EXPLORE.EXE");
    m_modified = true;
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
    m_seekNode->show();
    m_seekNode->raise();
    m_seekNode->activateWindow();
}

void TFM_Main::MenuItem1OnClick()
{
    m_modals.exec(m_about);
}

void TFM_Main::MenuItem2OnClick()
{
    EBTN_EditNodeOnClick();
}
