#include "wn_editline.h"

TFM_EditLine::TFM_EditLine(QWidget* parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("Modify"));
    setFixedSize(261, 82);
}
