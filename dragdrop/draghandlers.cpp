// Drops onto the tree and drags out of it.
#include "wn_linvara.h"

#include "tnewoutline.h"

void TFM_Main::bindDragEvents()
{
    MainOutline->OnMouseMove = [this](QPoint at) { Outline1OnMouseMove(at); };
}

void TFM_Main::Outline1OnCanDrag() {}
void TFM_Main::Outline1OnStartDrag() {}
void TFM_Main::Outline1OnEndDrag() {}
void TFM_Main::Outline1OnMouseMove(QPoint) {}
void TFM_Main::Outline1OnDragOver() {}
void TFM_Main::Outline1OnDragDrop() {}
void TFM_Main::AllowDragOnClick() {}
void TFM_Main::MenuItem8OnClick() {}
