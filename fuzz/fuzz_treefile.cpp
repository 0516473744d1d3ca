// Reads arbitrary bytes as a tree file. Whatever was read must be a
// consistent outline, and writing it and reading it back (as a file is
// read, in one go) must give the same lines again; the outline read back
// must then take changes and go node by node.
#include "tree/outline.h"
#include "tree/treefiles.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void load(Outline& outline, std::string_view bytes)
{
    TreeLineReader reader(bytes);
    std::string_view line;
    try {
        while (reader.next(line)) {
            if (line.size() > MaxNameLength)
                __builtin_trap();
            outline.addLine(line);
        }
    } catch (const EOutlineNodeError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Outline first;
    load(first, std::string_view(reinterpret_cast<const char*>(data), size));

    std::string written;
    for (int i = 1; i <= first.count(); ++i) {
        const TNewOutlineNode* node = first.nodeAt(i);
        if (node->index() != i || node->level() != node->parent()->level() + 1 ||
            first.rowOf(node) < 0 || node->parent()->children()[first.rowOf(node)] != node)
            __builtin_trap();
        written += first.line(i - 1);
        written += "\r\n";
    }

    // Read back in one go, as a file is read: the texts, nodes and lists in
    // shared blocks, which the changes below grow out of and free from.
    Outline second;
    second.reserveForFile(written.size());
    TreeLineReader reader{std::string_view(written)};
    second.addLines([&reader](std::string_view& line) { return reader.next(line); });
    if (second.lines() != first.lines())
        __builtin_trap();
    try {
        for (int i = 1; i <= second.count() && i <= 8; ++i)
            second.addLastChild(i, "added");
    } catch (const EOutlineNodeError&) {
        // a node at the deepest level takes no child
    }
    while (second.count() > 0) {
        const int before = second.count();
        second.remove(1);
        if (second.count() >= before)
            __builtin_trap();
    }
    return 0;
}
