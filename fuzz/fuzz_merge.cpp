// Merges three trees made of arbitrary bytes (split at byte 0; one tab per
// level). Whatever the trees, the result must be a tree, must hold every text
// the window or the files added, must be the other side's tree exactly when
// one side did not change, and must not depend on what was cut away first.
#include "tree/merge.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

TreeEntries parse(std::string_view bytes)
{
    TreeEntries entries;
    int previous = -1;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        std::string_view line = bytes.substr(0, end);
        bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
        int depth = 0;
        while (!line.empty() && line.front() == '\t') {
            ++depth;
            line.remove_prefix(1);
        }
        if (depth > previous + 1)
            depth = previous + 1;
        previous = depth;
        const std::string stored = cleanNodeText(line);
        entries.push_back({depth, std::string(namePart(stored)), stored, depth % 2 == 0});
    }
    return entries;
}

std::string text(const TreeEntries& entries)
{
    std::string out;
    for (const TreeEntry& e : entries)
        out += std::to_string(e.depth) + e.name + '\x01' + e.stored + '\n';
    return out;
}

void check(const std::optional<TreeEntries>& base, const TreeEntries& ours,
           const TreeEntries& theirs)
{
    const MergeResult result = mergeTrees(base, ours, theirs);
    // The quick way, with what the three hold alike cut away, gives the
    // whole merge's result, and merged into a tree holding ours, that tree.
    const MergeResult whole = mergeWholeTrees(base, ours, theirs);
    if (result.entries != whole.entries || result.conflicts != whole.conflicts)
        __builtin_trap();
    LinkTree tree;
    replaceTree(tree, ours, "Load");
    if (text(treeEntries(tree)) == text(ours)) { // names too long for a tree are cut
        std::optional<TreeView> baseView;
        if (base)
            baseView.emplace(*base);
        const TreeMerge into =
            mergeIntoTree(tree, baseView ? &*baseView : nullptr, theirs, "Merge");
        if (into.conflicts != whole.conflicts || text(treeEntries(tree)) != text(whole.entries))
            __builtin_trap();
    }
    int previous = -1;
    std::set<std::string> merged;
    std::set<std::string_view> names;
    std::set<std::string_view> addresses;
    for (const TreeEntry& e : result.entries) {
        if (e.depth < 0 || e.depth > previous + 1)
            __builtin_trap();
        previous = e.depth;
        merged.insert(e.stored);
        names.insert(namePart(e.stored));
        addresses.insert(addressPart(e.stored));
    }
    std::set<std::string> before;
    if (base)
        for (const TreeEntry& e : *base)
            before.insert(e.stored);
    // What a side added or changed is there, wherever it was moved; of a
    // link the part that side changed, when the other changed the other.
    for (const TreeEntries* side : {&ours, &theirs})
        for (const TreeEntry& e : *side)
            if (!before.contains(e.stored) && !merged.contains(e.stored) &&
                !names.contains(namePart(e.stored)) && !addresses.contains(addressPart(e.stored)))
                __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t first = bytes.find('\0');
    const std::size_t second =
        first == std::string_view::npos ? first : bytes.find('\0', first + 1);
    if (second == std::string_view::npos)
        return 0;
    const TreeEntries base = parse(bytes.substr(0, first));
    const TreeEntries ours = parse(bytes.substr(first + 1, second - first - 1));
    const TreeEntries theirs = parse(bytes.substr(second + 1));

    check(base, ours, theirs);
    check(std::nullopt, ours, theirs);
    if (text(mergeTrees(base, base, theirs).entries) != text(theirs) ||
        text(mergeTrees(base, ours, ours).entries) != text(ours))
        __builtin_trap();
    const auto without = [](const TreeEntries& entries) {
        std::string out;
        for (const TreeEntry& e : entries)
            out += std::to_string(e.depth) + e.stored + '\n';
        return out;
    };
    if (without(mergeTrees(base, ours, base).entries) != without(ours))
        __builtin_trap();
    return 0;
}
