#include "tree/tidy.h"

#include "tree/linktree.h"
#include "tree/outline.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace {

std::string lowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool isSchemeChar(char c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return letter;
    return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A port's number, or -1 when it is not made of digits.
long portNumber(std::string_view port)
{
    if (port.empty() || port.size() > 9)
        return -1;
    long n = 0;
    for (const char c : port) {
        if (c < '0' || c > '9')
            return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

long defaultPort(std::string_view scheme)
{
    if (scheme == "http")
        return 80;
    if (scheme == "https")
        return 443;
    if (scheme == "ftp")
        return 21;
    return -1;
}

bool isLink(const TNewOutlineNode* node)
{
    return !node->hasChildren();
}

// The range of entries [first, end) of one subtree in a pre-order list.
struct Range
{
    std::size_t first;
    std::size_t end;
    bool folder() const { return end - first > 1; }
};

// Copies the subtree of entries[top] to `out`, its children in order (and
// with `subfolders` the children of every folder below).
void emitSorted(const TreeEntries& in, Range top, bool subfolders, const NameOrder& less,
                TreeEntries& out)
{
    out.push_back(in[top.first]);
    const int depth = in[top.first].depth + 1;
    std::vector<Range> children;
    for (std::size_t k = top.first + 1; k < top.end;) {
        std::size_t j = k + 1;
        while (j < top.end && in[j].depth > depth)
            ++j;
        children.push_back({k, j});
        k = j;
    }
    std::stable_sort(children.begin(), children.end(), [&](const Range& a, const Range& b) {
        if (a.folder() != b.folder())
            return a.folder();
        return less(in[a.first].name, in[b.first].name);
    });
    for (const Range& child : children) {
        if (subfolders && child.folder())
            emitSorted(in, child, subfolders, less, out);
        else
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(child.first),
                       in.begin() + static_cast<std::ptrdiff_t>(child.end));
    }
}

// Sorts the subtree of entry `index` by putting it back sorted in its place:
// one removal and one insertion, however large it is.
bool sortSubtree(LinkTree& tree, int index, bool subfolders, const NameOrder& less)
{
    const TreeEntries entries = tree.subtree(index);
    TreeEntries sorted;
    sorted.reserve(entries.size());
    emitSorted(entries, {0, entries.size()}, subfolders, less, sorted);
    if (sorted == entries)
        return false;
    const Outline& main = tree.mainOutline();
    const TNewOutlineNode* node = main.nodeAt(index);
    const int parent = node->parent()->index();
    const int row = main.rowOf(node);
    tree.remove(index);
    tree.insertSubtree(parent, row, sorted);
    return true;
}

bool sortTopLevel(LinkTree& tree, bool subfolders, const NameOrder& less)
{
    const Outline& main = tree.mainOutline();
    bool changed = false;
    const int count = static_cast<int>(main.root()->children().size());
    if (subfolders) {
        for (int row = 0; row < count; ++row) {
            const TNewOutlineNode* child = main.root()->children()[static_cast<std::size_t>(row)];
            if (child->hasChildren())
                changed = sortSubtree(tree, child->index(), true, less) || changed;
        }
    }
    // The wanted order of the top-level entries, as their rows now.
    struct Top
    {
        int row;
        bool folder;
        std::string name;
    };
    std::vector<Top> tops;
    for (int row = 0; row < count; ++row) {
        const TNewOutlineNode* child = main.root()->children()[static_cast<std::size_t>(row)];
        tops.push_back({row, child->hasChildren(), std::string(child->text())});
    }
    std::stable_sort(tops.begin(), tops.end(), [&](const Top& a, const Top& b) {
        if (a.folder != b.folder)
            return a.folder;
        return less(a.name, b.name);
    });
    std::vector<int> current(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row)
        current[static_cast<std::size_t>(row)] = row;
    for (int wanted = 0; wanted < count; ++wanted) {
        const auto at = std::find(current.begin() + wanted, current.end(),
                                  tops[static_cast<std::size_t>(wanted)].row);
        const int from = static_cast<int>(at - current.begin());
        if (from == wanted)
            continue;
        const int index = main.childIndex(0, from);
        const TreeEntries entries = tree.subtree(index);
        tree.remove(index);
        tree.insertSubtree(0, wanted, entries);
        const int moved = *at;
        current.erase(at);
        current.insert(current.begin() + wanted, moved);
        changed = true;
    }
    return changed;
}

std::string blanked(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '\t' || c == '\r' || c == '\n')
            c = ' ';
    }
    return out;
}

} // namespace

std::string normalisedAddress(std::string_view address)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::string(address);
    for (std::size_t k = 0; k < colon; ++k) {
        if (!isSchemeChar(address[k], k == 0))
            return std::string(address);
    }
    const std::string scheme = lowerAscii(address.substr(0, colon));
    std::string_view rest = address.substr(colon + 1);
    if (rest.substr(0, 2) != "//")
        return scheme + ":" + std::string(rest);
    rest.remove_prefix(2);
    const std::size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail = rest.substr(authorityEnd);

    const std::size_t at = authority.rfind('@');
    const std::string_view user =
        at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view port;
    const std::size_t portColon = host.rfind(':');
    const std::size_t bracket = host.rfind(']');
    if (portColon != std::string_view::npos &&
        (bracket == std::string_view::npos || portColon > bracket)) {
        port = host.substr(portColon + 1);
        host = host.substr(0, portColon);
    }
    std::string normal = scheme + "://" + std::string(user) + lowerAscii(host);
    const long number = portNumber(port);
    if (!port.empty() && (number < 0 || number != defaultPort(scheme)))
        normal += ":" + std::string(port);
    if (tail.empty() || tail.front() == '?' || tail.front() == '#')
        normal += '/';
    normal += tail;
    return normal;
}

std::string folderPathOf(const LinkTree& tree, int index)
{
    const Outline& main = tree.mainOutline();
    const TNewOutlineNode* parent = main.nodeAt(index)->parent();
    return parent == main.root() ? std::string() : main.fullPath(parent);
}

std::vector<DuplicateGroup> findDuplicates(const LinkTree& tree)
{
    const Outline& main = tree.mainOutline();
    const Outline& shadow = tree.shadowOutline();
    std::vector<DuplicateGroup> groups;
    std::unordered_map<std::string, std::size_t> seen;
    const int count = std::min(main.count(), shadow.count());
    for (int i = 1; i <= count; ++i) {
        if (!isLink(main.nodeAt(i)))
            continue;
        const std::string_view address = addressPart(shadow.nodeAt(i)->text());
        if (address.empty())
            continue;
        std::string normal = normalisedAddress(address);
        const auto [it, added] = seen.try_emplace(std::move(normal), groups.size());
        if (added)
            groups.push_back({it->first, {i}});
        else
            groups[it->second].links.push_back(i);
    }
    std::erase_if(groups, [](const DuplicateGroup& g) { return g.links.size() < 2; });
    return groups;
}

int killLinks(LinkTree& tree, std::vector<int> indexes, const std::string& label)
{
    std::sort(indexes.begin(), indexes.end(), std::greater<>());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    const Outline& main = tree.mainOutline();
    int killed = 0;
    const LinkTree::Step step(tree, label);
    for (const int index : indexes) {
        if (index <= 0 || index > main.count() || !isLink(main.nodeAt(index)))
            continue;
        const TNewOutlineNode* gone = main.nodeAt(index);
        while (gone->parent() != main.root() && gone->parent()->children().size() == 1)
            gone = gone->parent();
        tree.remove(gone->index());
        ++killed;
    }
    return killed;
}

int killDuplicates(LinkTree& tree, const std::vector<DuplicateGroup>& groups)
{
    std::vector<int> others;
    for (const DuplicateGroup& group : groups)
        others.insert(others.end(), group.links.begin() + 1, group.links.end());
    return killLinks(tree, std::move(others), "Kill duplicates");
}

bool sortFolder(LinkTree& tree, int index, bool subfolders, const NameOrder& less,
                const std::string& label)
{
    const LinkTree::Step step(tree, label);
    if (index == 0)
        return sortTopLevel(tree, subfolders, less);
    return sortSubtree(tree, index, subfolders, less);
}

const char* statusName(LinkStatus status)
{
    switch (status) {
    case LinkStatus::Fine:
        return "fine";
    case LinkStatus::Moved:
        return "moved";
    case LinkStatus::Gone:
        return "gone";
    case LinkStatus::Failing:
        return "failing";
    case LinkStatus::Unreachable:
        return "unreachable";
    case LinkStatus::NotChecked:
        break;
    }
    return "not checked";
}

std::vector<CheckedLink> linksUnder(const LinkTree& tree, int index)
{
    const Outline& main = tree.mainOutline();
    const Outline& shadow = tree.shadowOutline();
    int first = 1;
    int last = main.count();
    if (index > 0) {
        first = index;
        last = main.lastDescendant(main.nodeAt(index))->index();
    }
    last = std::min(last, shadow.count());
    std::vector<CheckedLink> links;
    for (int i = first; i <= last; ++i) {
        const TNewOutlineNode* node = main.nodeAt(i);
        if (!isLink(node))
            continue;
        const std::string_view stored = shadow.nodeAt(i)->text();
        CheckedLink link;
        link.index = i;
        link.stored = stored;
        link.folderPath = folderPathOf(tree, i);
        link.name = node->text();
        link.address = addressPart(stored);
        links.push_back(std::move(link));
    }
    return links;
}

std::string checkLine(const CheckedLink& link)
{
    const LinkCheck& check = link.check;
    std::string detail = check.reason;
    if (detail.empty() && check.code != 0)
        detail = std::to_string(check.code);
    return std::string(statusName(check.status)) + '\t' + blanked(detail) + '\t' +
           blanked(link.folderPath) + '\t' + blanked(link.name) + '\t' + blanked(link.address) +
           '\t' + blanked(check.finalAddress);
}

void relocate(const LinkTree& tree, std::vector<CheckedLink>& rows)
{
    const Outline& main = tree.mainOutline();
    const Outline& shadow = tree.shadowOutline();
    const int count = std::min(main.count(), shadow.count());
    auto holds = [&](int index, const std::string& stored) {
        return index > 0 && index <= count && isLink(main.nodeAt(index)) &&
               shadow.nodeAt(index)->text() == stored;
    };
    if (std::all_of(rows.begin(), rows.end(),
                    [&](const CheckedLink& row) { return holds(row.index, row.stored); }))
        return;
    // The links of the tree by stored text, each taken by one row at most.
    std::unordered_map<std::string_view, std::vector<int>> places;
    for (int i = count; i >= 1; --i) {
        if (isLink(main.nodeAt(i)))
            places[shadow.nodeAt(i)->text()].push_back(i);
    }
    std::vector<CheckedLink> found;
    for (CheckedLink& row : rows) {
        const auto it = places.find(row.stored);
        if (it == places.end() || it->second.empty())
            continue;
        row.index = it->second.back();
        it->second.pop_back();
        row.folderPath = folderPathOf(tree, row.index);
        row.name = main.nodeAt(row.index)->text();
        found.push_back(std::move(row));
    }
    rows = std::move(found);
}

int updateMovedAddresses(LinkTree& tree, std::vector<CheckedLink>& rows)
{
    relocate(tree, rows);
    const Outline& main = tree.mainOutline();
    int changed = 0;
    const LinkTree::Step step(tree, "Update moved addresses");
    for (CheckedLink& row : rows) {
        if (row.check.status != LinkStatus::Moved || row.check.finalAddress.empty())
            continue;
        const TNewOutlineNode* node = main.nodeAt(row.index);
        std::string stored = std::string(namePart(row.stored)) + "=" + row.check.finalAddress;
        // The line in the tree files holds a tab per level below the top.
        if (row.check.finalAddress.size() > MaxAddressLength ||
            static_cast<std::size_t>(node->level() - 1) + stored.size() > MaxStoredLength ||
            cleanNodeText(stored) != stored)
            continue;
        tree.edit(row.index, node->text(), stored);
        row.stored = std::move(stored);
        row.address = row.check.finalAddress;
        row.check = {LinkStatus::Fine, 0, {}, {}};
        ++changed;
    }
    return changed;
}
