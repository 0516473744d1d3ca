// Opening links in the web browser.
#include "wn_linvara.h"

void TFM_Main::MainOutlineOnMouseDblClick(QPoint) {}
