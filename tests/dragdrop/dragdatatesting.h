#pragma once

#include "platform/dragdata.h"

#include <ostream>

// Records as a failing check shows them.
inline void PrintTo(const TDragData& d, std::ostream* out)
{
    *out << "{kind " << d.ItemKind << '/' << d.MechanismKind << ", type \"" << d.TypeString
         << "\", render \"" << d.RenderString << "\", container \"" << d.ContainerName
         << "\", source \"" << d.SourceFileName << "\", target \"" << d.TargetFileName << "\", ops "
         << d.SupportedOps << ", operation " << static_cast<int>(d.Operation) << ", id " << d.ItemId
         << ", window " << d.SourceWindow << '}';
}

// A link as a browser drops it: the format it was read from, address and title.
inline TDragData droppedLink(const char* type, const char* address, const char* title,
                             std::uint32_t id = 1)
{
    TDragData d;
    d.ItemKind = ikOther;
    d.MechanismKind = mkOther;
    d.TypeString = type;
    d.SourceFileName = address;
    d.TargetFileName = title;
    d.SupportedOps = doCopyable;
    d.Operation = TDragOperation::Copy;
    d.ItemId = id;
    return d;
}

// A file as a file manager drops it.
inline TDragData droppedFile(std::int32_t kind, const std::string& type,
                             const std::string& container, const std::string& name,
                             std::uint32_t id = 1)
{
    TDragData d;
    d.ItemKind = kind;
    d.MechanismKind = mkFile;
    d.TypeString = type;
    d.RenderString = "<DRM_OS2FILE,DRF_TEXT>";
    d.ContainerName = container;
    d.SourceFileName = name;
    d.TargetFileName = name;
    d.SupportedOps = doCopyable;
    d.Operation = TDragOperation::Copy;
    d.ItemId = id;
    return d;
}

// The tree's own item.
inline TDragData droppedNode(const char* address)
{
    TDragData d;
    d.ItemKind = ikPrivate;
    d.MechanismKind = mkPrivate;
    d.TypeString = "DRT_VORIK";
    d.RenderString = "DRM_VORIK";
    d.SourceFileName = address;
    d.SupportedOps = doCopyable;
    d.Operation = TDragOperation::Copy;
    d.ItemId = 1;
    return d;
}
