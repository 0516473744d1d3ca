#pragma once

#include "platform/dragdata.h"

#include <Qt>

#include <memory>

class QMimeData;
class QObject;
class QWidget;

// What other programs are offered for a dragged item. The tree's own item
// (both kinds private) goes in the private format alone; any other offers
// its address as text/uri-list, when it is an absolute URL, and as
// text/plain, without a title.
std::unique_ptr<QMimeData> offeredData(const TDragData& item);

// Runs a drag of the item from `source`; returns when it is over, a drop on
// a window of this program having been carried out by then. The result is
// the target: none when the item was not dropped or was refused, the
// control of this program that took it, or `otherProgram` when another
// program took it. Whatever the target answers, nothing is removed here.
QObject* runDrag(QWidget* source, const TDragData& item, QObject* otherProgram);
