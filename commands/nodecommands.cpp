// Node commands of the main window: the selection and expansion that the
// hidden twin outline follows, and the commands of the tool strip and menu.
#include "wn_linvara.h"

#include "tnewoutline.h"
#include "wn_seeknode.h"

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

void TFM_Main::ExplorerButton1OnClick() {}
void TFM_Main::EBTN_NewFolderOnClick() {}
void TFM_Main::EBTN_KillFolderOnClick() {}
void TFM_Main::EBTN_EditNodeOnClick() {}
void TFM_Main::MenuItem1OnClick() {}
void TFM_Main::MenuItem2OnClick() {}
void TFM_Main::MenuItem7OnClick() {}
