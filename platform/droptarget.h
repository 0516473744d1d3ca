#pragma once

#include "platform/dragdata.h"

#include <Qt>

#include <vector>

class QMimeData;

// What the drop-target layer knows of a drag besides its data.
struct TDragContext
{
    std::uint32_t sourceWindow = 0;
    // The drag was started by this program. Only then is the tree's own
    // format taken: another running copy of the program has a tree of its
    // own, whose selection means nothing here.
    bool fromThisProgram = false;
    Qt::DropActions possibleActions = Qt::CopyAction;
    Qt::DropAction proposedAction = Qt::CopyAction;
};

// The items of a drag, in order, each read from the richest format offered:
// the tree's own format; else a browser's link (_NETSCAPE_URL, then
// text/x-moz-url, then text/x-moz-url-data with text/x-moz-url-desc); else text/uri-list, one
// item per URL, a file: URL being a file and any other a link titled by the
// matching anchor of text/html; else text/plain as an address. Empty when
// nothing offered is recognised.
std::vector<TDragData> readDragItems(const QMimeData& data, const TDragContext& context = {});
