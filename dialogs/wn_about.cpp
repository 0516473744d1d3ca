/*
 * Builds a fixed-size box with a sunken panel of labels, an Ok button and a tiled background
 * behind them. The constructor makes the widgets but leaves the pictures out; the first showEvent
 * adds them. Double-clicks on the two site labels come in through eventFilter, go to
 * Label1OnDblClick and leave through the OnOpenAddress callback. The Ok button ends the dialog
 * with mrConfirm. The constructor's geometry and the one resizeEvent works out rest on the same
 * margins and must agree.
 */
#include "dialogs/wn_about.h"

#include "dialogs/TILEMAP.h"
#include "dialogs/dialog_look.h"
#include "platform/artwork.h"
#include "platform/systemlook.h"
#include "tree/linktree.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace {

constexpr int PanelMargin = 28; // left and right
constexpr int PanelTop = 24;
// The room left below the panel for the button, 51. At a height of 291 resizeEvent gives the panel
// 291 - 24 - 51 = 216, the same height as the constructor does.
constexpr int PanelBottomMargin = 291 - 24 - 216;
constexpr int ProgramIconSize = 140;

} // namespace

TFM_About::TFM_About(QWidget* parent) : TForm(parent)
{
    setObjectName(QStringLiteral("FM_About"));
    setWindowTitle(QStringLiteral("About"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(448, 291);
    const QColor workspace = colourOf(colourValue(SystemColour::AppWorkspace));
    setBackground(this, workspace);

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setGeometry(PanelMargin, PanelTop, 392, 216);
    setBackground(Panel1, workspace);

    // The pictures are drawn when the box is first shown (showEvent).
    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setGeometry(10, 9, ProgramIconSize, ProgramIconSize);

    // Makes a child of the panel, so positions given to these labels count from the panel's corner
    // and not the dialog's. When the colour is left out it is an invalid QColor, and the label
    // keeps the text colour it has.
    auto label = [this](const QString& text, const char* face, int points, QColor colour = {}) {
        auto* l = new QLabel(text, Panel1);
        l->setFont(mapFont(QLatin1String(face), points));
        if (colour.isValid())
            setTextColour(l, colour);
        return l;
    };

    ProductName = label(QStringLiteral("Linvara"), "Tms Rmn Bold", 12, colourOf(0xff0000));
    ProductName->move(174, 20);
    ProductName->adjustSize();

    Version = label(QStringLiteral("Version  " LINVARA_VERSION), "Tms Rmn Bold", 10);
    placeByLowerEdge(Version, 174, 61);

    Copyright = label(QStringLiteral("Copyright \u00a9 1997 Corvenna Software"), "Tms Rmn Bold", 8);
    Copyright->move(11, 166);
    Copyright->adjustSize();

    Comment = label(QStringLiteral("CORVENNA SOFTWARE B.V. THE NETHERLANDS"), "Tms Rmn Bold", 8);
    Comment->setWordWrap(true);
    Comment->setGeometry(11, 188, 341, 18);

    const QString siteHint = QStringLiteral("Doubleclick to go to site...");
    QFont siteFont = mapFont(QStringLiteral("Tms Rmn Bold"), 10);
    siteFont.setUnderline(true);
    // A font set by point size reports a pixel size of -1. Writing the resolved size back gives
    // the loop below a real number to count down from.
    siteFont.setPixelSize(QFontInfo(siteFont).pixelSize());
    // Each entry points at the member that receives the label, so one loop makes both and they
    // share font, hint and event filter.
    const struct
    {
        QLabel** label;
        const char* address;
        int lowerEdge;
        int width;
    } sites[] = {{&Label1, MakerSiteAddress, 94, 202}, {&Label2, HomePageAddress, 121, 208}};
    // An address shows whole: one too long for the room to the panel's edge
    // gets a smaller size of the same face.
    const int room = Panel1->contentsRect().right() - 175;
    for (const auto& site : sites) {
        QLabel* l = label(QLatin1String(site.address), "Tms Rmn Bold", 10, colourOf(0x0000ff));
        QFont font = siteFont;
        // Takes off one pixel at a time until the text is narrower than the room, but stops at 8
        // pixels whether it fits or not.
        while (QFontMetrics(font).horizontalAdvance(l->text()) >= room && font.pixelSize() > 8)
            font.setPixelSize(font.pixelSize() - 1);
        l->setFont(font);
        l->setToolTip(siteHint);
        l->installEventFilter(this);
        // The listed width is a minimum. The label grows to its size hint when the address needs
        // more, so the label itself does not cut the text.
        placeByLowerEdge(l, 175, site.lowerEdge, std::max(site.width, l->sizeHint().width()));
        *site.label = l;
    }

    Label3 = label(QLatin1String(ContactAddress), "Tms Rmn Bold", 10, colourOf(0x000080));
    placeByLowerEdge(Label3, 175, 146, 202);

    OkButton = new QPushButton(QStringLiteral("&Ok"), this);
    OkButton->setGeometry(174, 249, 100, 35);
    OkButton->setDefault(true);
    OkButton->setToolTip(QStringLiteral("Click here to accept"));
    connect(OkButton, &QPushButton::clicked, this, [this] { done(mrConfirm); });

    PaintBox1 = new TTiledBitmap(this);
    PaintBox1->setGeometry(rect());
    // Made last, but the background lies below the panel and the button.
    PaintBox1->lower();
}

void TFM_About::Label1OnDblClick(QObject* Sender)
{
    const auto* label = qobject_cast<const QLabel*>(Sender);
    if (!label)
        return;
    // Calling an empty std::function throws, so a double-click does nothing until the callback is
    // set. The label's text doubles as the address, so changing what it shows changes what is
    // opened.
    if (OnOpenAddress)
        OnOpenAddress(label->text());
}

bool TFM_About::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonDblClick && (watched == Label1 || watched == Label2)) {
        Label1OnDblClick(watched);
        // Returning true ends the event here, before the label gets it.
        return true;
    }
    return TForm::eventFilter(watched, event);
}

void TFM_About::showEvent(QShowEvent* event)
{
    if (!m_pictured) {
        // Drawn here rather than when the box is made, which is at the
        // program's start: most runs never show it.
        m_pictured = true;
        ProgramIcon->setPixmap(
            artwork(QStringLiteral("product"), QSize(ProgramIconSize, ProgramIconSize)));
        OkButton->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
        PaintBox1->setBitMap(artwork(QStringLiteral("texture"), QSize(200, 200)));
    }
    // Clears the code that done() left from an earlier showing.
    setResult(0);
    centreOnScreen(this);
    TForm::showEvent(event);
}

void TFM_About::resizeEvent(QResizeEvent* event)
{
    // PaintBox1 is the last widget the constructor makes, so once it is set, Panel1 and OkButton
    // exist too.
    if (!PaintBox1) // still being made
        return TForm::resizeEvent(event);
    Panel1->setGeometry(PanelMargin, PanelTop, width() - 2 * PanelMargin,
                        height() - PanelTop - PanelBottomMargin);
    OkButton->move((width() - OkButton->width()) / 2, OkButton->y());
    PaintBox1->setGeometry(rect());
    TForm::resizeEvent(event);
}
