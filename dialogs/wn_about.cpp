#include "wn_about.h"

TFM_About::TFM_About(QWidget* parent) : TForm(parent)
{
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(448, 291);
}
