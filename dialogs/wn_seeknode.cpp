#include "wn_seeknode.h"

TFM_SeekNode::TFM_SeekNode(QWidget* parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("Seek a node"));
    setFixedSize(348, 135);
}
