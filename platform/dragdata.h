#pragma once

#include "tree/outline.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <string>

// The tree's own drag: only the tree takes it. Its data is the link's address.
inline const QString PrivateMimeType = QStringLiteral("application/x-linvara-node");

// ItemKind codes: what a dragged item is.
inline constexpr std::int32_t ikPrivate = 0;
inline constexpr std::int32_t ikSameProcess = 1; // reserved
inline constexpr std::int32_t ikTextFile = 2;
inline constexpr std::int32_t ikFile = 3;
inline constexpr std::int32_t ikOther = 4;

// MechanismKind codes: how a dragged item is rendered.
inline constexpr std::int32_t mkPrivate = 0;
inline constexpr std::int32_t mkSameProcess = 1; // reserved
inline constexpr std::int32_t mkFile = 3;
inline constexpr std::int32_t mkOther = 4;

// SupportedOps bits.
inline constexpr std::uint32_t doCopyable = 1;
inline constexpr std::uint32_t doMoveable = 2;
inline constexpr std::uint32_t doLinkable = 4;

enum class TDragOperation : std::int32_t
{
    Default = 0,
    Copy = 1,
    Move = 2,
    Link = 3,
    Unknown = 4
};

// Where a drag over a control stands when the control reports it.
enum class TDragState
{
    Enter, // the first report of a drag over the control
    Move,
    Leave
};

// One dragged item as the drag handlers see it. The texts are UTF-8 and at
// most DragTextLength bytes long.
struct TDragData
{
    std::uint32_t SourceWindow = 0;
    std::int32_t ItemKind = ikPrivate;
    std::int32_t MechanismKind = mkPrivate;
    std::string TypeString;
    std::string RenderString;
    std::string ContainerName;
    std::string SourceFileName;
    std::string TargetFileName;
    std::uint32_t SupportedOps = 0;
    TDragOperation Operation = TDragOperation::Default;
    std::uint32_t ItemId = 0;

    bool operator==(const TDragData&) const = default;
};

// Qt's drop actions against the drag's operations and SupportedOps bits, both
// ways. No bit at all offers a copy; an operation without an action
// (Default, Unknown) leaves the choice to the window system.
Qt::DropActions dropActionsFor(std::uint32_t supportedOps);
std::uint32_t supportedOpsFor(Qt::DropActions actions);
Qt::DropAction dropActionFor(TDragOperation operation);
TDragOperation operationFor(Qt::DropAction action);

// Long enough for any address the tree takes whole: a longer one arrives cut,
// and so longer than MaxAddressLength, which the tree refuses rather than cut.
inline constexpr std::size_t DragTextLength = MaxStoredLength;

// A text as a dragged item carries it: UTF-8, cut to DragTextLength bytes
// without splitting a character.
std::string dragText(const QString& text);
std::string dragText(std::string text);

// The one drop object of the program. It carries the record of the item
// last dragged over or dropped onto the tree, and stands for "another
// program" when it is named as the target of a drag out of the tree.
class TExternalDragDropObject : public QObject
{
public:
    explicit TExternalDragDropObject(QObject* parent = nullptr) : QObject(parent) {}

    TDragData DragData;
};
