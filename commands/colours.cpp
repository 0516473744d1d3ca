// Colours and fonts of the main window.
#include "app/wn_linvara.h"

#include "platform/artwork.h"
#include "platform/systemlook.h"
#include "platform/tnewoutline.h"

#include <QAction>
#include <QLineEdit>

#include <QLabel>

#include <algorithm>
#include <cmath>

void TFM_Main::Outline1OnFontChange()
{
    // The leaf picture keeps in proportion to the font: 2.4 pixels a point,
    // between 12 and 64, from the small picture below 19 pixels.
    // A face drawn at a fixed pixel size still counts by its point size.
    const QFont font = MainOutline->font();
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : m_fontSize;
    const int size = std::clamp(static_cast<int>(std::lround(points * 2.4)), 12, 64);
    QLabel* image = size < 19 ? smallPictureLeaf : largePictureLeaf;
    if (image->pixmap().isNull()) // the small one, first needed now
        image->setPixmap(artwork(QStringLiteral("leaf"), QSize(18, 18)));
    image->resize(size, size);
    MainOutline->setPictureSize(image->size());
    MainOutline->setPictureLeaf(image->pixmap());
    MainOutline->viewport()->update();
}

bool TFM_Main::chooseColour(QAction* sender, std::uint32_t& value)
{
    // The dialog opens on the colour chosen last, not on the element's own.
    ColorWheel1.setDlgTitle(sender->text());
    if (!ColorWheel1.execute(this, m_modals))
        return false;
    value = valueFromColour(ColorWheel1.color());
    return true;
}

void TFM_Main::MenuItem11OnClick(QAction* sender)
{
    if (chooseColour(sender, m_windowColour))
        MainOutline->setColor(colourFromValue(m_windowColour));
}

void TFM_Main::MenuItem12OnClick(QAction* sender)
{
    if (chooseColour(sender, m_fontColour))
        MainOutline->setPenColor(colourFromValue(m_fontColour));
}

void TFM_Main::MenuItem13OnClick(QAction* sender)
{
    if (chooseColour(sender, m_httpColour))
        applyHttpColours();
}

void TFM_Main::MenuItem14OnClick(QAction* sender)
{
    if (chooseColour(sender, m_httpTextColour))
        applyHttpColours();
}
