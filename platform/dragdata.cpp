#include "platform/dragdata.h"

std::string dragText(std::string text)
{
    if (text.size() > DragTextLength) {
        std::size_t end = DragTextLength;
        // Back off over continuation bytes to the start of the cut character.
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    return text;
}

std::string dragText(const QString& text)
{
    return dragText(text.toStdString());
}

namespace {

struct ActionRow
{
    Qt::DropAction action;
    TDragOperation operation;
    std::uint32_t bit;
};

constexpr ActionRow Actions[] = {
    {Qt::CopyAction, TDragOperation::Copy, doCopyable},
    {Qt::MoveAction, TDragOperation::Move, doMoveable},
    {Qt::LinkAction, TDragOperation::Link, doLinkable},
};

} // namespace

Qt::DropActions dropActionsFor(std::uint32_t supportedOps)
{
    Qt::DropActions actions;
    for (const ActionRow& row : Actions) {
        if (supportedOps & row.bit)
            actions |= row.action;
    }
    return actions ? actions : Qt::CopyAction;
}

std::uint32_t supportedOpsFor(Qt::DropActions actions)
{
    std::uint32_t ops = 0;
    for (const ActionRow& row : Actions) {
        if (actions & row.action)
            ops |= row.bit;
    }
    return ops;
}

Qt::DropAction dropActionFor(TDragOperation operation)
{
    for (const ActionRow& row : Actions) {
        if (row.operation == operation)
            return row.action;
    }
    return Qt::IgnoreAction;
}

TDragOperation operationFor(Qt::DropAction action)
{
    for (const ActionRow& row : Actions) {
        if (row.action == action)
            return row.operation;
    }
    return TDragOperation::Unknown;
}
