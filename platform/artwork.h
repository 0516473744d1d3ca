#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// The program's pictures, drawn at the given size: "leaf", "folder-open",
// "folder-closed", "arrow-up", "arrow-down", "product" and "texture".
// An unknown name gives a null pixmap.
QPixmap artwork(const QString& name, QSize size);
