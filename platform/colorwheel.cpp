#include "platform/colorwheel.h"

#include "platform/modals.h"

#include <QColorDialog>

void TColorWheel::setDlgTitle(const QString& title)
{
    m_title = title.left(maxTitleLength);
}

bool TColorWheel::execute(QWidget* parent, Modals& modals)
{
    QColorDialog dialog(m_color, parent);
    dialog.setWindowTitle(m_title);
    if (modals.exec(&dialog) != QDialog::Accepted)
        return false;
    // The dialog may hand back the colour in another form; only the RGB value counts.
    const QColor chosen = QColor::fromRgb(dialog.currentColor().rgb());
    if (chosen.rgb() == m_color.rgb())
        return false;
    m_color = chosen;
    return true;
}
