#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// The frame the window manager will put around this top-level window once it
// is shown, asked of it before the window is mapped (_NET_REQUEST_FRAME_EXTENTS),
// so that a window can be given the outer size it should have from the start.
// Nothing without an X11 window manager that answers within a moment; the
// margins are in the window's own (device independent) pixels.
std::optional<QMargins> frameToCome(QWidget& window);

// The frame a top-level window has now, around its client area; none before
// the window system has framed it.
QMargins frameMarginsOf(const QWidget& window);
