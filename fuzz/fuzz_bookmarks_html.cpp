// Reads arbitrary bytes as a browser's bookmark file and plans their import.
// Every planned entry must be one the tree can hold, and a file written from
// what was read must read back in the same shape.
#include "bookmarks/bookmarks.h"
#include "bookmarks/exchange.h"
#include "tree/linktree.h"
#include "tree/outline.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// Folders and links, without their texts.
std::string shape(const Bookmark& folder)
{
    std::string s = "(";
    for (const Bookmark& entry : folder.children)
        s += entry.folder ? shape(entry) : "L";
    return s + ")";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bookmark root;
    try {
        root = readNetscape(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EBookmarkError&) {
        return 0;
    }

    const ImportPlan plan = planImport(root);
    int level = 0;
    int links = 0;
    for (const ImportEntry& e : plan.entries) {
        if (e.level > level || e.stored.size() > MaxStoredLength ||
            cleanNodeText(e.stored) != e.stored)
            __builtin_trap();
        if (e.folder ? e.stored != e.name : shownName(namePart(e.stored)) != e.name)
            __builtin_trap();
        links += e.folder ? 0 : 1;
        level = e.folder ? e.level + 1 : e.level;
    }
    if (links != plan.report.links)
        __builtin_trap();

    const Bookmark again = readNetscape(writeNetscape(root));
    if (shape(again) != shape(root))
        __builtin_trap();
    return 0;
}
