#include "tree/merge.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace {

// One side of a merge: its entries with, for each, where its subtree ends
// and a hash of the subtree's texts and shape (expansion left out).
class Side
{
public:
    explicit Side(const TreeEntries& entries) : m_entries(entries)
    {
        const std::size_t n = entries.size();
        m_depth.resize(n);
        m_end.resize(n);
        m_hash.resize(n);
        // Depths as the outline would place them: never more than one below
        // the entry before.
        int previous = -1;
        for (std::size_t i = 0; i < n; ++i) {
            m_depth[i] = std::clamp(entries[i].depth, 0, previous + 1);
            previous = m_depth[i];
        }
        std::vector<int> open;
        for (std::size_t i = 0; i < n; ++i) {
            while (!open.empty() && m_depth[static_cast<std::size_t>(open.back())] >= m_depth[i]) {
                m_end[static_cast<std::size_t>(open.back())] = static_cast<int>(i);
                open.pop_back();
            }
            open.push_back(static_cast<int>(i));
        }
        for (const int i : open)
            m_end[static_cast<std::size_t>(i)] = static_cast<int>(n);
        for (std::size_t k = n; k-- > 0;) {
            std::uint64_t h = textHash(k);
            for (int c = static_cast<int>(k) + 1; c < m_end[k];
                 c = m_end[static_cast<std::size_t>(c)])
                h = (h ^ m_hash[static_cast<std::size_t>(c)]) * 0x100000001B3ull +
                    0x9E3779B97F4A7C15ull;
            m_hash[k] = h;
        }
    }

    const TreeEntry& entry(int i) const { return m_entries[static_cast<std::size_t>(i)]; }
    int end(int i) const { return m_end[static_cast<std::size_t>(i)]; }
    bool isFolder(int i) const { return end(i) > i + 1; }
    std::uint64_t hash(int i) const { return m_hash[static_cast<std::size_t>(i)]; }
    int depth(int i) const { return m_depth[static_cast<std::size_t>(i)]; }

    // The children of entry `i`, or the top-level entries for -1.
    std::vector<int> children(int i) const
    {
        std::vector<int> list;
        const int last = i < 0 ? static_cast<int>(m_entries.size()) : end(i);
        for (int c = i + 1; c < last; c = end(c))
            list.push_back(c);
        return list;
    }

private:
    std::uint64_t textHash(std::size_t k) const
    {
        const std::hash<std::string_view> h;
        return h(m_entries[k].name) * 31 + h(m_entries[k].stored) + 0x51ED27u;
    }

    const TreeEntries& m_entries;
    std::vector<int> m_depth;
    std::vector<int> m_end;
    std::vector<std::uint64_t> m_hash;
};

bool sameTexts(const TreeEntry& a, const TreeEntry& b)
{
    return a.name == b.name && a.stored == b.stored;
}

// Whether two subtrees hold the same texts in the same shape.
bool sameSubtree(const Side& a, int i, const Side& b, int j)
{
    if (a.hash(i) != b.hash(j) || a.end(i) - i != b.end(j) - j)
        return false;
    for (int k = 0; k < a.end(i) - i; ++k) {
        if (a.depth(i + k) - a.depth(i) != b.depth(j + k) - b.depth(j) ||
            !sameTexts(a.entry(i + k), b.entry(j + k)))
            return false;
    }
    return true;
}

struct TextsKey
{
    std::string_view name;
    std::string_view stored;
    bool operator==(const TextsKey&) const = default;
};

struct TextsKeyHash
{
    std::size_t operator()(const TextsKey& k) const
    {
        const std::hash<std::string_view> h;
        return h(k.name) * 31 + h(k.stored);
    }
};

// What became of one base entry on one side.
struct Fate
{
    enum Kind
    {
        Removed,
        Kept,   // the same texts
        Edited, // other texts, in its place
    };
    Kind kind = Removed;
    int entry = -1; // on that side
};

class Merger
{
public:
    Merger(const TreeEntries* base, const TreeEntries& ours, const TreeEntries& theirs)
        : m_union(base == nullptr), m_base(base ? *base : ours), m_ours(ours), m_theirs(theirs)
    {}

    MergeResult run()
    {
        mergeChildren(m_union, -1, -1, -1, 0, {});
        return std::move(m_result);
    }

private:
    // Matches each base entry to the entry of the side with the same texts,
    // the k-th occurrence to the k-th, then takes an added entry standing
    // just where a base entry went, of the same kind, as that entry edited.
    std::vector<Fate> fates(bool unite, const std::vector<int>& base, const Side& side,
                            const std::vector<int>& list, std::vector<int>& baseOf) const
    {
        const Side& baseSide = unite ? m_ours : m_base;
        std::vector<Fate> fate(base.size());
        baseOf.assign(list.size(), -1);
        std::unordered_map<TextsKey, std::vector<int>, TextsKeyHash> waiting;
        for (std::size_t j = list.size(); j-- > 0;) {
            const TreeEntry& e = side.entry(list[j]);
            waiting[{e.name, e.stored}].push_back(static_cast<int>(j));
        }
        for (std::size_t i = 0; i < base.size(); ++i) {
            const TreeEntry& e = baseSide.entry(base[i]);
            const auto found = waiting.find({e.name, e.stored});
            if (found == waiting.end() || found->second.empty())
                continue;
            const int j = found->second.back();
            found->second.pop_back();
            fate[i] = {Fate::Kept, list[static_cast<std::size_t>(j)]};
            baseOf[static_cast<std::size_t>(j)] = static_cast<int>(i);
        }
        if (unite)
            return fate;
        int previous = -1;
        for (std::size_t j = 0; j < list.size(); ++j) {
            if (baseOf[j] < 0) {
                const auto i = static_cast<std::size_t>(previous + 1);
                if (i < base.size() && fate[i].kind == Fate::Removed &&
                    m_base.isFolder(base[i]) == side.isFolder(list[j])) {
                    fate[i] = {Fate::Edited, list[j]};
                    baseOf[j] = static_cast<int>(i);
                }
            }
            previous = baseOf[j];
        }
        return fate;
    }

    static bool reordered(const std::vector<int>& baseOf)
    {
        int last = -1;
        for (const int i : baseOf) {
            if (i < 0)
                continue;
            if (i < last)
                return true;
            last = i;
        }
        return false;
    }

    void copy(const Side& side, int i, int depth, const TreeEntry* expandedFrom = nullptr)
    {
        const int top = side.depth(i);
        for (int k = i; k < side.end(i); ++k) {
            TreeEntry e = side.entry(k);
            e.depth = depth + side.depth(k) - top;
            m_result.entries.push_back(std::move(e));
        }
        if (expandedFrom)
            m_result.entries[m_result.entries.size() - static_cast<std::size_t>(side.end(i) - i)]
                .expanded = expandedFrom->expanded;
    }

    void conflict(MergeConflict::Kind kind, const std::string& folder, int b, int o, int t)
    {
        m_result.conflicts.push_back({kind, folder, m_base.entry(b).stored,
                                      o >= 0 ? m_ours.entry(o).stored : std::string(),
                                      t >= 0 ? m_theirs.entry(t).stored : std::string()});
    }

    // The result for one base entry, given what each side made of it.
    void mergeEntry(bool unite, int b, Fate ours, Fate theirs, int depth, const std::string& folder)
    {
        const int o = ours.entry;
        const int t = theirs.entry;
        if (unite) {
            if (theirs.kind == Fate::Removed || sameSubtree(m_ours, o, m_theirs, t))
                copy(m_ours, o, depth);
            else
                mergeNode(true, m_ours.entry(o), o, o, t, depth, folder);
            return;
        }
        if (ours.kind == Fate::Removed && theirs.kind == Fate::Removed)
            return;
        if (ours.kind == Fate::Removed) {
            if (theirs.kind == Fate::Kept && sameSubtree(m_base, b, m_theirs, t))
                return;
            conflict(MergeConflict::RemovedOursEditedTheirs, folder, b, -1, t);
            copy(m_theirs, t, depth);
            return;
        }
        if (theirs.kind == Fate::Removed) {
            if (ours.kind == Fate::Kept && sameSubtree(m_base, b, m_ours, o))
                return;
            conflict(MergeConflict::EditedOursRemovedTheirs, folder, b, o, -1);
            copy(m_ours, o, depth);
            return;
        }
        if (ours.kind == Fate::Edited && theirs.kind == Fate::Edited &&
            !sameTexts(m_ours.entry(o), m_theirs.entry(t))) {
            conflict(MergeConflict::BothEdited, folder, b, o, t);
            mergeNode(false, m_ours.entry(o), b, o, t, depth, folder);
            copy(m_theirs, t, depth);
            return;
        }
        const TreeEntry& texts = theirs.kind == Fate::Edited ? m_theirs.entry(t) : m_ours.entry(o);
        if (sameSubtree(m_base, b, m_theirs, t) ||
            (theirs.kind == Fate::Kept && sameSubtree(m_ours, o, m_theirs, t)))
            copy(m_ours, o, depth);
        else if (ours.kind == Fate::Kept && sameSubtree(m_base, b, m_ours, o))
            copy(m_theirs, t, depth, &m_ours.entry(o));
        else
            mergeNode(false, texts, b, o, t, depth, folder);
    }

    // One entry with the given texts, its children merged.
    void mergeNode(bool unite, const TreeEntry& texts, int b, int o, int t, int depth,
                   const std::string& folder)
    {
        TreeEntry e{depth, texts.name, texts.stored, m_ours.entry(o).expanded};
        m_result.entries.push_back(std::move(e));
        const std::string inner = folder.empty() ? texts.name : folder + " / " + texts.name;
        mergeChildren(unite, b, o, t, depth + 1, inner);
    }

    // In a union, `b` is the entry of ours.
    void mergeChildren(bool unite, int b, int o, int t, int depth, const std::string& folder)
    {
        const std::vector<int> base = (unite ? m_ours : m_base).children(b);
        const std::vector<int> ours = m_ours.children(o);
        const std::vector<int> theirs = m_theirs.children(t);
        std::vector<int> baseOfOurs;
        std::vector<int> baseOfTheirs;
        const std::vector<Fate> oursFate = fates(unite, base, m_ours, ours, baseOfOurs);
        const std::vector<Fate> theirsFate = fates(unite, base, m_theirs, theirs, baseOfTheirs);

        // The order comes from the window, or from the files when only they
        // moved entries among these siblings.
        const bool theirsFirst = !unite && !reordered(baseOfOurs) && reordered(baseOfTheirs);
        const std::vector<int>& firstBaseOf = theirsFirst ? baseOfTheirs : baseOfOurs;
        const std::vector<int>& secondBaseOf = theirsFirst ? baseOfOurs : baseOfTheirs;
        const std::vector<Fate>& firstFate = theirsFirst ? theirsFate : oursFate;

        // An item is a base entry (>= 0) or an addition of the first side
        // (-1 - j) or of the second (-1 - list size - j); each lands after
        // the item of the first side at a slot, slot 0 being the start.
        const int firstSize = static_cast<int>(firstBaseOf.size());
        std::vector<int> order;
        std::vector<int> slotOfBase(base.size(), -1);
        for (int j = 0; j < firstSize; ++j) {
            const int i = firstBaseOf[static_cast<std::size_t>(j)];
            if (i >= 0)
                slotOfBase[static_cast<std::size_t>(i)] = j + 1;
            order.push_back(i >= 0 ? i : -1 - j);
        }
        const std::vector<Fate>& secondFate = theirsFirst ? oursFate : theirsFate;
        // What the second side put after an entry goes after what only the
        // first side holds there.
        const auto onlyFirst = [&](int slot) {
            if (slot >= firstSize)
                return false;
            const int i = firstBaseOf[static_cast<std::size_t>(slot)];
            return i < 0 || secondFate[static_cast<std::size_t>(i)].kind == Fate::Removed;
        };
        const Side& firstSide = theirsFirst ? m_theirs : m_ours;
        const Side& secondSide = theirsFirst ? m_ours : m_theirs;
        const std::vector<int>& firstList = theirsFirst ? theirs : ours;
        const std::vector<int>& secondList = theirsFirst ? ours : theirs;
        std::vector<int> claimed(static_cast<std::size_t>(firstSize), -1);
        std::vector<std::vector<int>> after(static_cast<std::size_t>(firstSize) + 1);
        int anchor = 0;
        for (std::size_t k = 0; k < secondBaseOf.size(); ++k) {
            const int i = secondBaseOf[k];
            if (i >= 0 && firstFate[static_cast<std::size_t>(i)].kind != Fate::Removed) {
                anchor = slotOfBase[static_cast<std::size_t>(i)];
                continue;
            }
            // An entry both sides added at one place, with the same texts,
            // is one entry.
            bool same = false;
            while (!same && onlyFirst(anchor)) {
                const auto j = static_cast<std::size_t>(anchor);
                same = i < 0 && firstBaseOf[j] < 0 && claimed[j] < 0 &&
                       sameTexts(firstSide.entry(firstList[j]), secondSide.entry(secondList[k]));
                if (same)
                    claimed[j] = static_cast<int>(k);
                ++anchor;
            }
            if (!same)
                after[static_cast<std::size_t>(anchor)].push_back(
                    i >= 0 ? i : -1 - firstSize - static_cast<int>(k));
        }

        const auto emit = [&](int item) {
            if (item >= 0) {
                const auto i = static_cast<std::size_t>(item);
                mergeEntry(unite, base[i], oursFate[i], theirsFate[i], depth, folder);
            } else if (-1 - item < firstSize) {
                const auto j = static_cast<std::size_t>(-1 - item);
                const int twin =
                    claimed[j] < 0 ? -1 : secondList[static_cast<std::size_t>(claimed[j])];
                if (twin < 0 || sameSubtree(firstSide, firstList[j], secondSide, twin)) {
                    copy(firstSide, firstList[j], depth);
                } else {
                    const int mine = theirsFirst ? twin : firstList[j];
                    const int other = theirsFirst ? firstList[j] : twin;
                    mergeNode(true, m_ours.entry(mine), mine, mine, other, depth, folder);
                }
            } else {
                copy(secondSide, secondList[static_cast<std::size_t>(-1 - firstSize - item)],
                     depth);
            }
        };
        for (const int item : after[0])
            emit(item);
        for (int j = 0; j < firstSize; ++j) {
            emit(order[static_cast<std::size_t>(j)]);
            for (const int item : after[static_cast<std::size_t>(j) + 1])
                emit(item);
        }
    }

    bool m_union;
    Side m_base;
    Side m_ours;
    Side m_theirs;
    MergeResult m_result;
};

} // namespace

MergeResult mergeTrees(const std::optional<TreeEntries>& base, const TreeEntries& ours,
                       const TreeEntries& theirs)
{
    return Merger(base ? &*base : nullptr, ours, theirs).run();
}

TreeEntries treeEntries(const LinkTree& tree)
{
    TreeEntries entries;
    entries.reserve(static_cast<std::size_t>(tree.mainOutline().count()));
    for (const TNewOutlineNode* top : tree.mainOutline().root()->children()) {
        TreeEntries part = tree.subtree(top->index());
        entries.insert(entries.end(), std::make_move_iterator(part.begin()),
                       std::make_move_iterator(part.end()));
    }
    return entries;
}

namespace {

// Where each top-level subtree of `entries` begins, and the end.
std::vector<std::size_t> topLevelStarts(const TreeEntries& entries)
{
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].depth == 0)
            starts.push_back(k);
    starts.push_back(entries.size());
    return starts;
}

bool sameRange(const TreeEntries& a, std::size_t aBegin, std::size_t aEnd, const TreeEntries& b,
               std::size_t bBegin, std::size_t bEnd)
{
    if (aEnd - aBegin != bEnd - bBegin)
        return false;
    for (std::size_t k = 0; k < aEnd - aBegin; ++k) {
        const TreeEntry& x = a[aBegin + k];
        const TreeEntry& y = b[bBegin + k];
        if (x.depth != y.depth || x.name != y.name || x.stored != y.stored)
            return false;
    }
    return true;
}

} // namespace

bool replaceTree(LinkTree& tree, const TreeEntries& entries, const std::string& label,
                 const TreeEntries* current)
{
    TreeEntries read;
    if (!current)
        read = treeEntries(tree);
    const TreeEntries& now = current ? *current : read;
    const std::vector<std::size_t> old = topLevelStarts(now);
    const std::vector<std::size_t> wanted = topLevelStarts(entries);
    const std::size_t oldCount = old.size() - 1;
    const std::size_t newCount = wanted.size() - 1;
    const auto hashes = [](const TreeEntries& list, const std::vector<std::size_t>& starts) {
        const std::hash<std::string_view> h;
        std::vector<std::uint64_t> out(starts.size() - 1);
        for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
            std::uint64_t v = 0x243F6A8885A308D3ull;
            for (std::size_t e = starts[k]; e < starts[k + 1]; ++e)
                v = (v ^ (h(list[e].name) * 31 + h(list[e].stored) +
                          static_cast<std::uint64_t>(list[e].depth))) *
                    0x100000001B3ull;
            out[k] = v;
        }
        return out;
    };
    const std::vector<std::uint64_t> oldHash = hashes(now, old);
    const std::vector<std::uint64_t> newHash = hashes(entries, wanted);
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> inOld;
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> inNew;
    for (std::size_t k = 0; k < oldCount; ++k)
        inOld[oldHash[k]].push_back(k);
    for (std::size_t k = 0; k < newCount; ++k)
        inNew[newHash[k]].push_back(k);
    // The next place at or after `from` where a subtree of that hash stands.
    const auto next = [](const std::unordered_map<std::uint64_t, std::vector<std::size_t>>& where,
                         std::uint64_t hash, std::size_t from) -> std::optional<std::size_t> {
        const auto found = where.find(hash);
        if (found == where.end())
            return std::nullopt;
        const auto at = std::lower_bound(found->second.begin(), found->second.end(), from);
        if (at == found->second.end())
            return std::nullopt;
        return *at;
    };

    // An edit script over the top-level subtrees: those alike stay, the
    // others are taken out or put in, so a few changes in a large tree cost
    // a few changes.
    struct Op
    {
        bool insert;
        int row;
        std::size_t item; // of the new list, for an insert
    };
    std::vector<Op> ops;
    std::size_t i = 0;
    std::size_t j = 0;
    int row = 0;
    while (i < oldCount || j < newCount) {
        if (i < oldCount && j < newCount && oldHash[i] == newHash[j] &&
            sameRange(now, old[i], old[i + 1], entries, wanted[j], wanted[j + 1])) {
            ++i;
            ++j;
            ++row;
            continue;
        }
        const std::optional<std::size_t> oldLater =
            i < oldCount ? next(inNew, oldHash[i], j) : std::nullopt;
        const std::optional<std::size_t> newLater =
            j < newCount ? next(inOld, newHash[j], i) : std::nullopt;
        const bool insert =
            j < newCount &&
            (i == oldCount || (oldLater && (!newLater || *oldLater - j <= *newLater - i)));
        if (insert) {
            ops.push_back({true, row++, j++});
        } else {
            ops.push_back({false, row, 0});
            ++i;
        }
    }
    if (ops.empty())
        return false;
    const LinkTree::Step step(tree, label);
    for (const Op& op : ops) {
        if (op.insert) {
            const TreeEntries part(entries.begin() + static_cast<std::ptrdiff_t>(wanted[op.item]),
                                   entries.begin() +
                                       static_cast<std::ptrdiff_t>(wanted[op.item + 1]));
            tree.insertSubtree(0, op.row, part);
        } else {
            tree.remove(
                tree.mainOutline().root()->children()[static_cast<std::size_t>(op.row)]->index());
        }
    }
    return true;
}

std::string describeConflict(const MergeConflict& conflict)
{
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    std::string where = conflict.folder.empty() ? std::string() : "in " + conflict.folder + ": ";
    switch (conflict.kind) {
    case MergeConflict::BothEdited:
        return where + quoted(conflict.base) + " became " + quoted(conflict.ours) + " here and " +
               quoted(conflict.theirs) + " in the files; both are kept";
    case MergeConflict::RemovedOursEditedTheirs:
        return where + quoted(conflict.base) + " was removed here and changed in the files to " +
               quoted(conflict.theirs) + "; the changed one is kept";
    case MergeConflict::EditedOursRemovedTheirs:
        break;
    }
    return where + quoted(conflict.base) + " was removed in the files and changed here to " +
           quoted(conflict.ours) + "; the changed one is kept";
}
