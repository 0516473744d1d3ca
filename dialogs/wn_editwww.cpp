#include "wn_editwww.h"

TFM_EditNode::TFM_EditNode(QWidget* parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("Modify"));
    setFixedSize(361, 112);
}
