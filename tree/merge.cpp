#include "tree/merge.h"

#include "tree/outline.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// A hash of a text, eight bytes at a time: every text of a base and what
// differs from it passes through it, so it is to be quick rather than strong.
std::uint64_t textHash(std::string_view text)
{
    constexpr std::uint64_t mix = 0x9E3779B97F4A7C15ull;
    const auto word = [&text](std::size_t at) {
        std::uint64_t w = 0;
        std::memcpy(&w, text.data() + at, 8);
        return w;
    };
    std::uint64_t h = text.size() * mix;
    std::uint64_t last = 0;
    if (text.size() >= 8) {
        for (std::size_t k = 0; k + 8 < text.size(); k += 8) {
            h = (h ^ word(k)) * mix;
            h ^= h >> 32;
        }
        // The last eight bytes, overlapping the word before when the length
        // is no multiple of eight: the length is in the hash already.
        last = word(text.size() - 8);
    } else {
        for (std::size_t k = 0; k < text.size(); ++k)
            last |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[k])) << (8 * k);
    }
    h = (h ^ last) * 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 29);
}

constexpr std::size_t npos = static_cast<std::size_t>(-1);

template <typename T> using BigVector = std::vector<T, outlinememory::Allocator<T>>;

bool alike(const TreeView& a, std::size_t i, const TreeView& b, std::size_t j)
{
    return a.depth(i) == b.depth(j) && a.stored(i) == b.stored(j) && a.name(i) == b.name(j);
}

std::uint64_t entryHash(const TreeView& tree, std::size_t k)
{
    return textHash(tree.stored(k)) + static_cast<std::uint64_t>(tree.depth(k));
}

// Where a side goes in step with its base: stretches of entries alike, in
// the same order on both. Any such stretches will do; the more of the trees
// they cover, the less is left to merge.
class Alignment
{
public:
    Alignment(const TreeView& base, const TreeView& side)
    {
        // How far ahead a change is looked past before the base is indexed.
        constexpr std::size_t reach = 32;
        const std::size_t nb = base.size();
        const std::size_t ns = side.size();
        BigVector<std::pair<std::uint64_t, std::size_t>> index; // base entries by hash
        bool lost = false;
        std::size_t i = 0;
        std::size_t j = 0;
        while (i < nb && j < ns) {
            if (alike(base, i, side, j)) {
                take(i++, j++);
                lost = false;
                continue;
            }
            // Past an entry changed, put in or taken out, close by.
            bool found = false;
            for (std::size_t d = 1; d < reach && !lost && !found; ++d) {
                if (i + d < nb && j + d < ns && alike(base, i + d, side, j + d)) {
                    i += d;
                    j += d;
                } else if (j + d < ns && alike(base, i, side, j + d)) {
                    j += d;
                } else if (i + d < nb && alike(base, i + d, side, j)) {
                    i += d;
                } else {
                    continue;
                }
                found = true;
            }
            if (found)
                continue;
            // Further: the side's entry where the base has it next, or else
            // an addition.
            lost = true;
            if (index.empty()) {
                index.reserve(nb);
                for (std::size_t k = 0; k < nb; ++k)
                    index.emplace_back(entryHash(base, k), k);
                std::sort(index.begin(), index.end());
            }
            const std::uint64_t hash = entryHash(side, j);
            auto at = std::lower_bound(index.begin(), index.end(), std::pair(hash, i));
            while (at != index.end() && at->first == hash && !alike(base, at->second, side, j))
                ++at;
            if (at != index.end() && at->first == hash)
                i = at->second;
            else
                ++j;
        }
    }

    // Calls `pair(b, k)` for each base entry `b` alike side entry `k`.
    template <typename Pair> void forEachPair(Pair pair) const
    {
        for (const Stretch& s : m_stretches)
            for (std::size_t i = 0; i < s.length; ++i)
                pair(s.base + i, s.side + i);
    }

    // The base's entry alike side entry `k`, or npos.
    std::size_t baseOf(std::size_t k) const
    {
        const auto s = std::upper_bound(m_stretches.begin(), m_stretches.end(), k,
                                        [](std::size_t x, const Stretch& r) { return x < r.side; });
        if (s == m_stretches.begin() || k >= std::prev(s)->side + std::prev(s)->length)
            return npos;
        return std::prev(s)->base + (k - std::prev(s)->side);
    }

    // Whether the base's entries [from, to) are alike on the side in one
    // piece.
    bool inOnePiece(std::size_t from, std::size_t to) const
    {
        const auto s = std::upper_bound(m_stretches.begin(), m_stretches.end(), from,
                                        [](std::size_t x, const Stretch& r) { return x < r.base; });
        return s != m_stretches.begin() && to <= std::prev(s)->base + std::prev(s)->length;
    }

private:
    struct Stretch
    {
        std::size_t base;
        std::size_t side;
        std::size_t length;
    };

    void take(std::size_t b, std::size_t k)
    {
        if (!m_stretches.empty()) {
            Stretch& last = m_stretches.back();
            if (last.base + last.length == b && last.side + last.length == k) {
                ++last.length;
                return;
            }
        }
        m_stretches.push_back({b, k, 1});
    }

    std::vector<Stretch> m_stretches;
};

bool sameTexts(const TreeEntry& a, const TreeEntry& b)
{
    return a.name == b.name && a.stored == b.stored;
}

// The hashes of the texts of a tree's entries: of each stored text and of
// both texts, and, against another tree, which of its entries has the same
// texts.
struct TextHashes
{
    std::vector<std::uint64_t> stored;
    std::vector<std::uint64_t> both;
    std::vector<int> same; // an entry of the other tree with the same texts, or -1
};

// Hashes the texts of `entries`. Given another tree already hashed, an entry
// in step with its twin there takes that one's hashes: the trees of a merge
// are mostly one another's, in the same order, with a few entries put in,
// taken out or changed, and comparing texts costs less than hashing them.
TextHashes hashTexts(const TreeEntries& entries, const TreeEntries* like = nullptr,
                     const TextHashes* likeHashes = nullptr)
{
    TextHashes hashes;
    hashes.stored.resize(entries.size());
    hashes.both.resize(entries.size());
    hashes.same.assign(entries.size(), -1);
    if (like) {
        Alignment(*like, entries).forEachPair([&](std::size_t at, std::size_t k) {
            hashes.stored[k] = likeHashes->stored[at];
            hashes.both[k] = likeHashes->both[at];
            hashes.same[k] = static_cast<int>(at);
        });
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (hashes.same[k] >= 0)
            continue;
        hashes.stored[k] = textHash(entries[k].stored);
        hashes.both[k] = textHash(entries[k].name) * 31 + hashes.stored[k];
    }
    return hashes;
}

// One side of a merge: its entries under a root of their own (node 0; entry
// k is node k + 1), with, for each node, where its subtree ends, its parent
// and a hash of the subtree's texts and shape (expansion left out).
class Side
{
public:
    // With `base`, what is alike there is known without comparing again.
    explicit Side(const TreeEntries& entries, const Side* base = nullptr)
        : m_entries(entries),
          m_texts(base ? hashTexts(entries, &base->m_entries, &base->m_texts) : hashTexts(entries))
    {
        const int n = static_cast<int>(entries.size()) + 1;
        m_depth.resize(static_cast<std::size_t>(n));
        m_end.resize(static_cast<std::size_t>(n));
        m_parent.resize(static_cast<std::size_t>(n));
        m_hash.resize(static_cast<std::size_t>(n));
        // Depths as the outline would place them: never more than one below
        // the entry before.
        m_depth[0] = -1;
        int previous = -1;
        for (int i = 1; i < n; ++i) {
            m_depth[at(i)] = std::clamp(entries[at(i) - 1].depth, 0, previous + 1);
            previous = m_depth[at(i)];
        }
        std::vector<int> open{0};
        for (int i = 1; i < n; ++i) {
            while (m_depth[at(open.back())] >= m_depth[at(i)]) {
                m_end[at(open.back())] = i;
                open.pop_back();
            }
            m_parent[at(i)] = open.back();
            open.push_back(i);
        }
        for (const int i : open)
            m_end[at(i)] = n;
        m_parent[0] = -1;
        for (int k = n; k-- > 0;) {
            std::uint64_t v = k == 0 ? 0x51ED27u : m_texts.both[at(k) - 1] + 0x51ED27u;
            for (int c = k + 1; c < m_end[at(k)]; c = m_end[at(c)])
                v = (v ^ m_hash[at(c)]) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
            m_hash[at(k)] = v;
        }
    }

    int size() const { return static_cast<int>(m_end.size()); }
    const TreeEntry& entry(int i) const { return m_entries[at(i) - 1]; }
    int end(int i) const { return m_end[at(i)]; }
    int parent(int i) const { return m_parent[at(i)]; }
    int depth(int i) const { return m_depth[at(i)]; }
    std::uint64_t hash(int i) const { return m_hash[at(i)]; }
    std::uint64_t storedHash(int i) const { return m_texts.stored[at(i) - 1]; }
    // The base node known to have node `i`'s texts, or -1 (which proves
    // nothing).
    int sameAs(int i) const
    {
        const int b = i > 0 ? m_texts.same[at(i) - 1] : -1;
        return b >= 0 ? b + 1 : -1;
    }
    bool hasChildren(int i) const { return end(i) > i + 1; }
    // A link holds an address after "="; a folder is a name alone.
    bool isLink(int i) const { return entry(i).stored.find('=') != std::string::npos; }

private:
    static std::size_t at(int i) { return static_cast<std::size_t>(i); }

    const TreeEntries& m_entries;
    TextHashes m_texts;
    std::vector<int> m_depth;
    std::vector<int> m_end;
    std::vector<int> m_parent;
    std::vector<std::uint64_t> m_hash;
};

// Whether node `s` of a side has the texts of node `b` of its base.
bool sameTexts(const Side& side, int s, const Side& base, int b)
{
    return side.sameAs(s) == b || sameTexts(side.entry(s), base.entry(b));
}

// Whether a subtree of the base and one of a side hold the same texts in the
// same shape.
bool sameSubtree(const Side& base, int i, const Side& side, int j)
{
    if (base.hash(i) != side.hash(j) || base.end(i) - i != side.end(j) - j)
        return false;
    for (int k = 1; k < base.end(i) - i; ++k) {
        if (base.depth(i + k) - base.depth(i) != side.depth(j + k) - side.depth(j) ||
            !sameTexts(side, j + k, base, i + k))
            return false;
    }
    return i == 0 || j == 0 || sameTexts(side, j, base, i);
}

std::size_t index(int i)
{
    return static_cast<std::size_t>(i);
}

// Which node of one side each base node is, and back. Without ids, by
// content, most certain first:
// 1. under folders that are one, entries with the same texts (the k-th
//    occurrence of a text to the k-th), a subtree alike on both at once;
// 2. a link whose texts occur once among the unmatched entries of either is
//    the same link, moved;
// 3. a folder most of whose children (on both) are another's is that
//    folder, renamed or moved with its content;
// 4. under folders that are one, a link whose name, or else address, is
//    unmatched once on either is that link with its other part changed.
// What is left is removed and added: nothing is lost, at worst doubled.
class Matching
{
    // A text among the children being matched: a node that holds it, and
    // the first unmatched one that does.
    struct TextSlot
    {
        int node = -1;
        int first = -1;
    };

    const Side& m_base;
    const Side& m_side;
    std::vector<TextSlot> m_texts; // open addressing by the texts' hashes
    std::vector<int> m_next;

public:
    Matching(const Side& base, const Side& side)
        : m_base(base), m_side(side), toSide(index(base.size()), -1), toBase(index(side.size()), -1)
    {
        pair(0, 0);
        inPlace(0, 0);
        if (!anyUnmatched())
            return;
        moves();
        renamedFolders();
        changedLinks();
    }

    std::vector<int> toSide;
    std::vector<int> toBase;

private:
    void pair(int b, int s)
    {
        toSide[index(b)] = s;
        toBase[index(s)] = b;
    }

    bool free(int b, int s) const { return toSide[index(b)] < 0 && toBase[index(s)] < 0; }

    bool anyUnmatched() const
    {
        return std::find(toSide.begin(), toSide.end(), -1) != toSide.end() ||
               std::find(toBase.begin(), toBase.end(), -1) != toBase.end();
    }

    // Matches the unmatched children of each matched pair by their texts,
    // down from (b, s): alike subtrees at once, then siblings in step, and
    // only past the first difference through a table of texts.
    void inPlace(int b, int s)
    {
        std::vector<std::pair<int, int>> work{{b, s}};
        std::vector<int> kids;
        while (!work.empty()) {
            const auto [pb, ps] = work.back();
            work.pop_back();
            if (sameSubtree(m_base, pb, m_side, ps)) {
                for (int k = 1; k < m_base.end(pb) - pb; ++k)
                    if (free(pb + k, ps + k))
                        pair(pb + k, ps + k);
                continue;
            }
            kids.clear();
            for (int c = ps + 1; c < m_side.end(ps); c = m_side.end(c))
                if (toBase[index(c)] < 0)
                    kids.push_back(c);
            std::size_t j = 0;
            bool indexed = false;
            for (int c = pb + 1; c < m_base.end(pb); c = m_base.end(c)) {
                if (toSide[index(c)] >= 0)
                    continue;
                while (j < kids.size() && toBase[index(kids[j])] >= 0)
                    ++j;
                int to = -1;
                if (j < kids.size() && (m_side.sameAs(kids[j]) == c ||
                                        m_side.entry(kids[j]).stored == m_base.entry(c).stored)) {
                    to = kids[j++];
                } else {
                    if (!indexed) {
                        indexTexts(kids);
                        indexed = true;
                    }
                    to = takeText(c);
                }
                if (to < 0)
                    continue;
                pair(c, to);
                work.emplace_back(c, to);
            }
        }
    }

    // The nodes of `kids` by text, each text's first first.
    void indexTexts(const std::vector<int>& kids)
    {
        std::size_t size = 16;
        while (size < 2 * kids.size())
            size *= 2;
        m_texts.assign(size, TextSlot{});
        if (m_next.empty())
            m_next.assign(index(m_side.size()), -1);
        for (auto c = kids.rbegin(); c != kids.rend(); ++c) {
            TextSlot& slot = slotOf(m_side.storedHash(*c), m_side.entry(*c).stored);
            m_next[index(*c)] = slot.first;
            slot.node = slot.first = *c;
        }
    }

    // The first unmatched node indexed with the text of base node `b`, or -1.
    int takeText(int b)
    {
        TextSlot& slot = slotOf(m_base.storedHash(b), m_base.entry(b).stored);
        if (slot.node < 0)
            return -1;
        int c = slot.first;
        while (c >= 0 && toBase[index(c)] >= 0)
            c = m_next[index(c)];
        slot.first = c < 0 ? -1 : m_next[index(c)];
        return c;
    }

    // The slot of a text in `m_texts`, or the empty one where it would go.
    TextSlot& slotOf(std::uint64_t hash, std::string_view text)
    {
        const std::size_t mask = m_texts.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            TextSlot& slot = m_texts[i];
            if (slot.node < 0 ||
                (m_side.storedHash(slot.node) == hash && m_side.entry(slot.node).stored == text))
                return slot;
        }
    }

    void moves()
    {
        std::unordered_map<std::string_view, std::pair<int, int>> count; // base, side
        for (int i = 1; i < m_base.size(); ++i)
            if (toSide[index(i)] < 0 && m_base.isLink(i))
                ++count[m_base.entry(i).stored].first;
        std::unordered_map<std::string_view, int> sideAt;
        for (int i = 1; i < m_side.size(); ++i) {
            if (toBase[index(i)] < 0 && m_side.isLink(i)) {
                const auto found = count.find(m_side.entry(i).stored);
                if (found != count.end()) {
                    ++found->second.second;
                    sideAt[m_side.entry(i).stored] = i;
                }
            }
        }
        for (int i = 1; i < m_base.size(); ++i) {
            if (toSide[index(i)] >= 0 || !m_base.isLink(i))
                continue;
            const auto found = count.find(m_base.entry(i).stored);
            if (found == count.end() || found->second != std::pair(1, 1))
                continue;
            const int s = sideAt[m_base.entry(i).stored];
            if (free(i, s)) {
                pair(i, s);
                inPlace(i, s);
            }
        }
    }

    void renamedFolders()
    {
        std::unordered_map<int, int> votes;
        // From the bottom up, so a folder's renamed subfolders count for it.
        for (int b = m_base.size(); b-- > 1;) {
            if (toSide[index(b)] >= 0 || m_base.isLink(b) || !m_base.hasChildren(b))
                continue;
            votes.clear();
            int children = 0;
            for (int c = b + 1; c < m_base.end(b); c = m_base.end(c)) {
                ++children;
                const int s = toSide[index(c)];
                if (s < 0)
                    continue;
                const int p = m_side.parent(s);
                if (p > 0 && toBase[index(p)] < 0 && !m_side.isLink(p))
                    ++votes[p];
            }
            int best = -1;
            int most = 0;
            for (const auto& [p, n] : votes)
                if (n > most || (n == most && p < best)) {
                    best = p;
                    most = n;
                }
            // Most of the base folder's children are there, and most of what
            // is there from the base came from this folder.
            if (best > 0 && 2 * most > children && 2 * most > matchedChildren(best)) {
                pair(b, best);
                inPlace(b, best);
            }
        }
    }

    int matchedChildren(int s) const
    {
        int count = 0;
        for (int c = s + 1; c < m_side.end(s); c = m_side.end(c))
            count += toBase[index(c)] >= 0 ? 1 : 0;
        return count;
    }

    void changedLinks()
    {
        std::vector<int> parents;
        for (int b = 1; b < m_base.size(); ++b) {
            const int p = m_base.parent(b);
            if (toSide[index(b)] < 0 && m_base.isLink(b) && toSide[index(p)] >= 0 &&
                (parents.empty() || parents.back() != p))
                parents.push_back(p);
        }
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        for (const int pb : parents) {
            const int ps = toSide[index(pb)];
            std::vector<int> bases;
            std::vector<int> sides;
            for (int c = pb + 1; c < m_base.end(pb); c = m_base.end(c))
                if (toSide[index(c)] < 0 && m_base.isLink(c))
                    bases.push_back(c);
            for (int c = ps + 1; c < m_side.end(ps); c = m_side.end(c))
                if (toBase[index(c)] < 0 && m_side.isLink(c))
                    sides.push_back(c);
            byPart(bases, sides, namePart);
            byPart(bases, sides, addressPart);
        }
    }

    // Pairs the links whose part occurs once among each list.
    void byPart(const std::vector<int>& bases, const std::vector<int>& sides,
                std::string_view (*part)(std::string_view))
    {
        std::unordered_map<std::string_view, std::pair<int, int>> seen; // count, node
        std::unordered_map<std::string_view, std::pair<int, int>> seenSide;
        for (const int b : bases)
            if (toSide[index(b)] < 0) {
                auto& [n, at] = seen[part(m_base.entry(b).stored)];
                ++n;
                at = b;
            }
        for (const int s : sides)
            if (toBase[index(s)] < 0) {
                auto& [n, at] = seenSide[part(m_side.entry(s).stored)];
                ++n;
                at = s;
            }
        for (const auto& [text, found] : seen) {
            const auto other = seenSide.find(text);
            if (found.first != 1 || other == seenSide.end() || other->second.first != 1)
                continue;
            pair(found.second, other->second.second);
            inPlace(found.second, other->second.second);
        }
    }
};

struct ParentKey
{
    int parent;
    std::string_view stored;
    bool operator==(const ParentKey&) const = default;
};

struct ParentKeyHash
{
    std::size_t operator()(const ParentKey& k) const
    {
        return std::hash<std::string_view>()(k.stored) * 31 + static_cast<std::size_t>(k.parent);
    }
};

const TreeEntries noEntries;

// The merge proper. Every entry of the result is one of: a base entry found
// on either side (its id is its base node), an entry only ours holds (the
// base size plus its node), or one only theirs holds (after those). Each gets
// a parent and a place among its siblings, then the tree is written out from
// the top; a subtree one side left as it was in the base is the other side's,
// as it is.
class Merger
{
public:
    Merger(const TreeEntries* base, const TreeEntries& ours, const TreeEntries& theirs)
        : m_base(base ? *base : noEntries), m_ours(ours, &m_base), m_theirs(theirs, &m_base),
          m_o(m_base, m_ours), m_t(m_base, m_theirs), m_nb(m_base.size()), m_no(m_ours.size()),
          m_nt(m_theirs.size())
    {}

    MergeResult run()
    {
        twins();
        decide();
        breakCycles();
        revive();
        placeStrays();
        m_result.entries.reserve(resultSize());
        emitChildren(0, 0);
        std::stable_sort(m_conflicts.begin(), m_conflicts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& c : m_conflicts)
            m_result.conflicts.push_back(std::move(c.second));
        return std::move(m_result);
    }

private:
    int ids() const { return m_nb + m_no + m_nt; }

    // Each kept entry once, and the files' version of a subtree both sides
    // changed apart beside it: room made once, so a large result is never
    // moved while it grows.
    std::size_t resultSize() const
    {
        std::size_t size = static_cast<std::size_t>(std::count(m_keep.begin(), m_keep.end(), 1));
        for (int b = 1; b < m_nb; ++b)
            if (m_copyTheirs[index(b)]) {
                const int t = theirsNode(b);
                size += index(m_theirs.end(t) - t);
            }
        return size;
    }
    int idOfOurs(int o) const
    {
        const int b = m_o.toBase[index(o)];
        return b >= 0 ? b : m_nb + o;
    }
    int idOfTheirs(int t) const
    {
        const int b = m_t.toBase[index(t)];
        if (b >= 0)
            return b;
        const int twin = m_twin[index(t)];
        return twin >= 0 ? m_nb + twin : m_nb + m_no + t;
    }
    int oursNode(int id) const
    {
        if (id < m_nb)
            return m_o.toSide[index(id)];
        return id < m_nb + m_no ? id - m_nb : -1;
    }
    int theirsNode(int id) const
    {
        if (id < m_nb)
            return m_t.toSide[index(id)];
        return id < m_nb + m_no ? m_partner[index(id - m_nb)] : id - m_nb - m_no;
    }

    // An entry both sides added under one folder, with the same texts, is
    // one entry (the k-th occurrence the k-th); so is all a union finds twice.
    void twins()
    {
        m_twin.assign(index(m_nt), -1);
        m_partner.assign(index(m_no), -1);
        std::unordered_map<ParentKey, std::pair<std::size_t, std::vector<int>>, ParentKeyHash>
            added;
        for (int o = 1; o < m_no; ++o)
            if (m_o.toBase[index(o)] < 0)
                added[{m_ours.parent(o), m_ours.entry(o).stored}].second.push_back(o);
        if (added.empty())
            return;
        for (int t = 1; t < m_nt; ++t) {
            if (m_t.toBase[index(t)] >= 0)
                continue;
            const int on = oursNode(idOfTheirs(m_theirs.parent(t)));
            if (on < 0)
                continue;
            const auto found = added.find({on, m_theirs.entry(t).stored});
            if (found == added.end() || found->second.first == found->second.second.size())
                continue;
            const int o = found->second.second[found->second.first++];
            m_twin[index(t)] = o;
            m_partner[index(o)] = t;
        }
    }

    void conflict(int id, MergeConflict::Kind kind, std::string ours, std::string theirs)
    {
        m_conflicts.emplace_back(id, MergeConflict{kind, folderOf(id), m_base.entry(id).stored,
                                                   std::move(ours), std::move(theirs)});
    }

    std::string folderOf(int b) const
    {
        std::string path;
        for (int p = m_base.parent(b); p > 0; p = m_base.parent(p))
            path = path.empty() ? m_base.entry(p).name : m_base.entry(p).name + " / " + path;
        return path;
    }

    std::string placeName(const Side& side, int node) const
    {
        return node > 0 ? side.entry(node).name : std::string();
    }

    // Whether both sides changed one property of a base entry differently:
    // for a link its name and its address apart, for a folder its name.
    bool textsClash(int b, int o, int t) const
    {
        const TreeEntry& be = m_base.entry(b);
        const TreeEntry& oe = m_ours.entry(o);
        const TreeEntry& te = m_theirs.entry(t);
        if (sameTexts(m_ours, o, m_base, b) || sameTexts(m_theirs, t, m_base, b) ||
            sameTexts(oe, te))
            return false;
        if (!m_base.isLink(b) || !m_ours.isLink(o) || !m_theirs.isLink(t))
            return true;
        const auto clash = [](auto x, auto y, auto z) { return x != z && y != z && x != y; };
        return clash(namePart(oe.stored), namePart(te.stored), namePart(be.stored)) ||
               clash(oe.name, te.name, be.name) ||
               clash(addressPart(oe.stored), addressPart(te.stored), addressPart(be.stored));
    }

    void decide()
    {
        m_parent.assign(index(ids()), -1);
        m_keep.assign(index(ids()), 0);
        m_copyTheirs.assign(index(m_nb), 0);
        m_keep[0] = 1;
        for (int b = 1; b < m_nb; ++b) {
            const int o = m_o.toSide[index(b)];
            const int t = m_t.toSide[index(b)];
            const int pb = m_base.parent(b);
            const int po = o >= 0 ? idOfOurs(m_ours.parent(o)) : -1;
            const int pt = t >= 0 ? idOfTheirs(m_theirs.parent(t)) : -1;
            if (o >= 0 && t >= 0) {
                m_keep[index(b)] = 1;
                m_parent[index(b)] = po == pb ? pt : po;
                if (po != pb && pt != pb && po != pt)
                    conflict(b, MergeConflict::MovedDifferently,
                             placeName(m_ours, m_ours.parent(o)),
                             placeName(m_theirs, m_theirs.parent(t)));
                if (textsClash(b, o, t)) {
                    m_copyTheirs[index(b)] = 1;
                    conflict(b, MergeConflict::BothEdited, m_ours.entry(o).stored,
                             m_theirs.entry(t).stored);
                }
            } else if (o >= 0) {
                m_parent[index(b)] = po;
                if (po != pb || !sameTexts(m_ours, o, m_base, b)) {
                    m_keep[index(b)] = 1;
                    conflict(b, MergeConflict::EditedOursRemovedTheirs, m_ours.entry(o).stored, {});
                }
            } else if (t >= 0) {
                m_parent[index(b)] = pt;
                if (pt != pb || !sameTexts(m_theirs, t, m_base, b)) {
                    m_keep[index(b)] = 1;
                    conflict(b, MergeConflict::RemovedOursEditedTheirs, {},
                             m_theirs.entry(t).stored);
                }
            }
        }
        for (int o = 1; o < m_no; ++o) {
            if (m_o.toBase[index(o)] < 0) {
                m_keep[index(m_nb + o)] = 1;
                m_parent[index(m_nb + o)] = idOfOurs(m_ours.parent(o));
            }
        }
        for (int t = 1; t < m_nt; ++t) {
            if (m_t.toBase[index(t)] < 0 && m_twin[index(t)] < 0) {
                m_keep[index(m_nb + m_no + t)] = 1;
                m_parent[index(m_nb + m_no + t)] = idOfTheirs(m_theirs.parent(t));
            }
        }
    }

    // Folders moved into each other, one on each side, would hang in the
    // air: such a folder stays where the window has it, or else at the top.
    void breakCycles()
    {
        std::vector<char> state(index(ids()), 0); // 1: on the way up, 2: reaches the top
        state[0] = 2;
        std::vector<int> way;
        for (int id = 1; id < ids(); ++id) {
            if (m_parent[index(id)] < 0 || state[index(id)] != 0)
                continue;
            way.clear();
            int x = id;
            while (state[index(x)] == 0) {
                state[index(x)] = 1;
                way.push_back(x);
                x = m_parent[index(x)];
            }
            if (state[index(x)] == 1) {
                // One of the cycle took its place from the files: it goes
                // back to the window's place for it.
                int moved = x;
                for (auto w = std::find(way.begin(), way.end(), x); w != way.end(); ++w)
                    if (m_parent[index(*w)] != oursParent(*w)) {
                        moved = *w;
                        break;
                    }
                const int fallback = std::max(oursParent(moved), 0);
                m_parent[index(moved)] = reaches(fallback, moved) ? 0 : fallback;
            }
            for (const int w : way)
                state[index(w)] = 2;
        }
    }

    int oursParent(int id) const
    {
        const int o = oursNode(id);
        return o >= 0 ? idOfOurs(m_ours.parent(o)) : -1;
    }

    bool reaches(int from, int to) const
    {
        for (int steps = 0; from > 0 && steps < ids(); ++steps) {
            if (from == to)
                return true;
            from = m_parent[index(from)];
        }
        return false;
    }

    // A folder one side removed stays when the other put or left anything
    // kept in it, holding just that.
    void revive()
    {
        for (int id = 1; id < ids(); ++id) {
            if (!m_keep[index(id)])
                continue;
            for (int p = m_parent[index(id)]; p > 0 && !m_keep[index(p)]; p = m_parent[index(p)]) {
                m_keep[index(p)] = 1;
                const int o = oursNode(p);
                if (o >= 0)
                    conflict(p, MergeConflict::FilledOursRemovedTheirs, m_ours.entry(o).stored, {});
                else
                    conflict(p, MergeConflict::RemovedOursFilledTheirs, {},
                             m_theirs.entry(theirsNode(p)).stored);
            }
        }
    }

    bool listedUnder(int id, int parent) const
    {
        const int o = oursNode(id);
        const int t = theirsNode(id);
        return (o >= 0 && idOfOurs(m_ours.parent(o)) == parent) ||
               (t >= 0 && idOfTheirs(m_theirs.parent(t)) == parent);
    }

    // Entries whose parent holds them on neither side (a broken cycle) go
    // last under it.
    void placeStrays()
    {
        for (int id = 1; id < ids(); ++id)
            if (m_keep[index(id)] && !listedUnder(id, m_parent[index(id)]))
                m_strays[m_parent[index(id)]].push_back(id);
    }

    bool reordered(const std::vector<int>& list, int parent) const
    {
        int last = -1;
        for (const int id : list) {
            if (id >= m_nb || m_base.parent(id) != parent)
                continue;
            if (id < last)
                return true;
            last = id;
        }
        return false;
    }

    void copy(const Side& side, int from, int to, int depth, const Side* expansion = nullptr,
              const Matching* toBase = nullptr, const Matching* toOurs = nullptr)
    {
        // An empty range may start past the last entry.
        if (from >= to)
            return;
        const int top = side.depth(from);
        for (int k = from; k < to; ++k) {
            TreeEntry e = side.entry(k);
            e.depth = depth + side.depth(k) - top;
            if (expansion) {
                const int b = toBase->toBase[index(k)];
                if (b >= 0)
                    e.expanded = expansion->entry(toOurs->toSide[index(b)]).expanded;
            }
            m_result.entries.push_back(std::move(e));
        }
    }

    // Whether the subtree of `node` on `same` is the base's, node for node,
    // and everything under `other`'s node is an addition or comes from it.
    bool untouched(int b, const Side& same, const Matching& sameMatch, int node, const Side& other,
                   const Matching& otherMatch, int otherNode) const
    {
        // Matched node for node, with the same hash: alike (a node matched
        // by its name or address alone has other texts, so another hash).
        if (m_base.hash(b) != same.hash(node) || m_base.end(b) - b != same.end(node) - node)
            return false;
        for (int k = 1; k < m_base.end(b) - b; ++k)
            if (sameMatch.toSide[index(b + k)] != node + k)
                return false;
        const bool oursOther = &other == &m_ours;
        for (int x = otherNode + 1; x < other.end(otherNode); ++x) {
            const int bx = otherMatch.toBase[index(x)];
            if (bx < 0 ? (oursOther ? m_partner[index(x)] : m_twin[index(x)]) >= 0
                       : bx <= b || bx >= m_base.end(b))
                return false;
        }
        return true;
    }

    void emitChildren(int id, int depth)
    {
        const int on = oursNode(id);
        const int tn = theirsNode(id);
        if (id < m_nb && on >= 0 && tn >= 0 && !m_strays.contains(id)) {
            if (untouched(id, m_theirs, m_t, tn, m_ours, m_o, on)) {
                copy(m_ours, on + 1, m_ours.end(on), depth);
                return;
            }
            if (untouched(id, m_ours, m_o, on, m_theirs, m_t, tn)) {
                copy(m_theirs, tn + 1, m_theirs.end(tn), depth, &m_ours, &m_t, &m_o);
                return;
            }
        }
        std::vector<int> ours;
        std::vector<int> theirs;
        if (on >= 0)
            for (int c = on + 1; c < m_ours.end(on); c = m_ours.end(c))
                if (const int x = idOfOurs(c); m_keep[index(x)] && m_parent[index(x)] == id)
                    ours.push_back(x);
        if (tn >= 0)
            for (int c = tn + 1; c < m_theirs.end(tn); c = m_theirs.end(c))
                if (const int x = idOfTheirs(c); m_keep[index(x)] && m_parent[index(x)] == id)
                    theirs.push_back(x);
        // The order comes from the window, or from the files when only they
        // moved entries among these siblings.
        const bool theirsFirst = !reordered(ours, id) && reordered(theirs, id);
        std::vector<int> order =
            interleave(theirsFirst ? theirs : ours, theirsFirst ? ours : theirs);
        if (const auto strays = m_strays.find(id); strays != m_strays.end())
            order.insert(order.end(), strays->second.begin(), strays->second.end());
        for (const int x : order)
            emitNode(x, depth);
    }

    // The first list with each entry only the second holds after the one
    // before it there, and after what only the first holds at that place.
    std::vector<int> interleave(const std::vector<int>& first, const std::vector<int>& second)
    {
        if (second.empty())
            return first;
        if (m_slot.empty()) {
            m_slot.assign(index(ids()), 0);
            m_inSecond.assign(index(ids()), 0);
        }
        const int size = static_cast<int>(first.size());
        for (int j = 0; j < size; ++j)
            m_slot[index(first[index(j)])] = j + 1;
        for (const int x : second)
            m_inSecond[index(x)] = 1;
        std::vector<std::vector<int>> after(index(size) + 1);
        int anchor = 0;
        for (const int x : second) {
            if (m_slot[index(x)] > 0) {
                anchor = m_slot[index(x)];
                continue;
            }
            while (anchor < size && !m_inSecond[index(first[index(anchor)])])
                ++anchor;
            after[index(anchor)].push_back(x);
        }
        std::vector<int> order;
        order.reserve(first.size() + second.size());
        order.insert(order.end(), after[0].begin(), after[0].end());
        for (int j = 0; j < size; ++j) {
            order.push_back(first[index(j)]);
            order.insert(order.end(), after[index(j) + 1].begin(), after[index(j) + 1].end());
        }
        for (const int x : first)
            m_slot[index(x)] = 0;
        for (const int x : second)
            m_inSecond[index(x)] = 0;
        return order;
    }

    TreeEntry textsOf(int id) const
    {
        const int o = oursNode(id);
        const int t = theirsNode(id);
        if (t < 0)
            return m_ours.entry(o);
        TreeEntry e = m_theirs.entry(t);
        if (o < 0)
            return e;
        const TreeEntry& oe = m_ours.entry(o);
        e.expanded = oe.expanded;
        if (id >= m_nb || m_copyTheirs[index(id)])
            return oe;
        const TreeEntry& be = m_base.entry(id);
        if (sameTexts(oe, be))
            return e;
        if (sameTexts(e, be) || sameTexts(oe, e))
            return oe;
        // A link renamed on one side and given another address on the other.
        const bool nameFromOurs = oe.name != be.name || namePart(oe.stored) != namePart(be.stored);
        const bool addressFromOurs = addressPart(oe.stored) != addressPart(be.stored);
        const TreeEntry& named = nameFromOurs ? oe : e;
        e.stored = std::string(namePart(named.stored)) + "=" +
                   std::string(addressPart((addressFromOurs ? oe : e).stored));
        e.name = named.name;
        return e;
    }

    void emitNode(int id, int depth)
    {
        TreeEntry e = textsOf(id);
        e.depth = depth;
        m_result.entries.push_back(std::move(e));
        emitChildren(id, depth + 1);
        if (id < m_nb && m_copyTheirs[index(id)]) {
            const int t = theirsNode(id);
            copy(m_theirs, t, m_theirs.end(t), depth);
        }
    }

    Side m_base;
    Side m_ours;
    Side m_theirs;
    Matching m_o;
    Matching m_t;
    int m_nb;
    int m_no;
    int m_nt;
    std::vector<int> m_twin;    // of each node of theirs, the node of ours it is one with
    std::vector<int> m_partner; // and back
    std::vector<int> m_parent;  // by id
    std::vector<char> m_keep;
    std::vector<char> m_copyTheirs; // a base entry both sides changed apart
    std::unordered_map<int, std::vector<int>> m_strays;
    std::vector<int> m_slot;
    std::vector<char> m_inSecond;
    std::vector<std::pair<int, MergeConflict>> m_conflicts;
    MergeResult m_result;
};

// Cutting a merge down to where the trees differ.
//
// A large tree changed on two machines differs in a few places, and the
// merge above keeps everything else as the window has it. Under a folder the
// three trees hold as one, the children first match by their texts: of the
// children with one text, the k-th of the base is the k-th of each side.
// When every child with a text is in step with its twin on both sides (the
// same entry at the same place in the order) and no other child on either
// side has that text, that matching pairs each with its twin, and a subtree
// alike with it node for node. Nothing later looks at entries already
// matched, and the order of siblings compares their places in the base, not
// their texts. So a run of such children the three hold alike can stand as
// one entry (a stand-in) while the merge runs, and be put back after, or
// stay where it is in the window's tree. All other children, and all under
// them, stay: which is which is the merge's to say. The result is the one
// the whole merge gives.

// The three trees of a merge with each run of siblings they hold alike, where
// that is safe, as one stand-in entry. A stand-in's texts are a line break
// and the run's number, which no entry of a tree file has.
struct CutTrees
{
    TreeEntries base;
    TreeEntries ours;
    TreeEntries theirs;
    struct Run
    {
        std::size_t from; // the run's entries in ours
        std::size_t to;
        int subtrees; // how many siblings it holds
    };
    std::vector<Run> runs;

    // The run an entry stands for, or npos.
    static std::size_t runOf(const TreeEntry& e)
    {
        if (!couldStandIn(e.stored))
            return npos;
        std::size_t run = npos;
        const char* end = e.stored.data() + e.stored.size();
        const auto [last, error] = std::from_chars(e.stored.data() + 1, end, run);
        return error == std::errc() && last == end ? run : npos;
    }
    // Whether an entry's stored text could pass for a stand-in's.
    static bool couldStandIn(std::string_view stored)
    {
        return !stored.empty() && stored.front() == '\n';
    }
};

class Cutter
{
public:
    Cutter(const TreeView& base, const TreeView& ours, const TreeView& theirs)
        : m_trees{base, ours, theirs}, m_ours(base, ours), m_theirs(base, theirs)
    {}

    // The trees cut down, or nothing when nothing could be cut.
    std::optional<CutTrees> cut()
    {
        m_folders.emplace_back();
        for (std::size_t f = 0; f < m_folders.size(); ++f)
            if (!plan(f))
                return std::nullopt;
        if (m_cut.runs.empty())
            return std::nullopt;
        for (int side = 0; side < 3; ++side) {
            TreeEntries& out = side == 0 ? m_cut.base : side == 1 ? m_cut.ours : m_cut.theirs;
            if (!emit(side, 0, 0, out))
                return std::nullopt;
        }
        return std::move(m_cut);
    }

private:
    using Indices = BigVector<std::size_t>;

    enum Role : int
    {
        Whole = -1,    // kept with all under it
        Anchored = -2, // one in all three, cut within
    };

    // A folder the three trees hold as one: where its children start on each
    // side, which child of the base's each side's child is alike (by its
    // place among them) and back, and what becomes of each of the base's
    // children: a role, or the run it is in.
    struct Folder
    {
        std::size_t at[3] = {npos, npos, npos}; // the folder's entry; npos for the top
        std::size_t end[3] = {};
        Indices kids[3];
        Indices toBase[3];
        Indices toSide[3];
        std::vector<int> role;
    };

    const TreeView& tree(int side) const { return m_trees[side]; }
    const Alignment& alignment(int side) const { return side == 1 ? m_ours : m_theirs; }

    // The children of entry `at` (npos: the top) of a side; returns where its
    // subtree ends, or npos when the depths there are not as the outline
    // would place them.
    std::size_t children(int side, std::size_t at, Indices& kids) const
    {
        const TreeView& entries = tree(side);
        const int depth = at == npos ? 0 : entries.depth(at) + 1;
        int previous = depth - 1;
        std::size_t k = at == npos ? 0 : at + 1;
        for (; k < entries.size(); ++k) {
            const int d = entries.depth(k);
            if (d < depth)
                break;
            if (d > previous + 1)
                return npos;
            if (d == depth)
                kids.push_back(k);
            previous = d;
        }
        return at == npos && k != entries.size() ? npos : k;
    }

    // Pairs each child of a side with the base's child it is alike.
    void pairChildren(Folder& f, int side) const
    {
        const Indices& base = f.kids[0];
        const Indices& kids = f.kids[side];
        f.toBase[side].assign(kids.size(), npos);
        f.toSide[side].assign(base.size(), npos);
        std::size_t p = 0;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const std::size_t b = alignment(side).baseOf(kids[i]);
            if (b == npos)
                continue;
            while (p < base.size() && base[p] < b)
                ++p;
            if (p < base.size() && base[p] == b) {
                f.toBase[side][i] = p;
                f.toSide[side][p] = i;
            }
        }
    }

    bool plan(std::size_t index)
    {
        Folder& f = m_folders[index];
        for (int side = 0; side < 3; ++side) {
            f.end[side] = children(side, f.at[side], f.kids[side]);
            if (f.end[side] == npos)
                return false;
        }
        pairChildren(f, 1);
        pairChildren(f, 2);
        noteTextsOutOfStep(f);
        const Indices& kids = f.kids[0];
        f.role.assign(kids.size(), Whole);
        int run = -1;
        std::size_t runEnd[3] = {npos, npos, npos};
        std::vector<std::size_t> anchored;
        for (std::size_t p = 0; p < kids.size(); ++p) {
            const std::size_t oi = f.toSide[1][p];
            const std::size_t ti = f.toSide[2][p];
            if (oi == npos || ti == npos || outOfStep(tree(0).stored(kids[p]))) {
                run = -1;
                continue;
            }
            const std::size_t at[3] = {kids[p], f.kids[1][oi], f.kids[2][ti]};
            const std::size_t length = (p + 1 < kids.size() ? kids[p + 1] : f.end[0]) - at[0];
            bool same = true;
            for (int side = 1; side < 3 && same; ++side) {
                const std::size_t after = at[side] + length;
                same = alignment(side).inOnePiece(at[0], at[0] + length) &&
                       (after == f.end[side] || tree(side).depth(after) <= tree(0).depth(at[0]));
            }
            if (!same) {
                f.role[p] = Anchored;
                anchored.push_back(p);
                run = -1;
                continue;
            }
            if (run >= 0 && runEnd[0] == at[0] && runEnd[1] == at[1] && runEnd[2] == at[2]) {
                m_cut.runs[static_cast<std::size_t>(run)].to = at[1] + length;
                ++m_cut.runs[static_cast<std::size_t>(run)].subtrees;
            } else {
                run = static_cast<int>(m_cut.runs.size());
                m_cut.runs.push_back({at[1], at[1] + length, 1});
            }
            f.role[p] = run;
            for (int side = 0; side < 3; ++side)
                runEnd[side] = at[side] + length;
        }
        // The folders anchored here are planned in turn.
        std::vector<Folder> found(anchored.size());
        for (std::size_t k = 0; k < anchored.size(); ++k) {
            const std::size_t p = anchored[k];
            found[k].at[0] = kids[p];
            found[k].at[1] = f.kids[1][f.toSide[1][p]];
            found[k].at[2] = f.kids[2][f.toSide[2][p]];
            m_anchored.emplace(kids[p], m_folders.size() + k);
        }
        for (Folder& folder : found)
            m_folders.push_back(std::move(folder));
        return true;
    }

    // Notes the texts of the folder's children that are not in step on all
    // three: a base child's without a twin on both sides, a side child's
    // without one in the base.
    void noteTextsOutOfStep(const Folder& f)
    {
        m_outOfStep.clear();
        m_lengths.assign(m_lengths.size(), false);
        const auto note = [this](std::string_view text) {
            m_outOfStep.insert(text);
            m_lengths[std::min(text.size(), m_lengths.size() - 1)] = true;
        };
        for (std::size_t p = 0; p < f.kids[0].size(); ++p)
            if (f.toSide[1][p] == npos || f.toSide[2][p] == npos)
                note(tree(0).stored(f.kids[0][p]));
        for (int side = 1; side < 3; ++side)
            for (std::size_t i = 0; i < f.kids[side].size(); ++i)
                if (f.toBase[side][i] == npos)
                    note(tree(side).stored(f.kids[side][i]));
    }

    // Most texts are told apart by their length alone, without reading them.
    bool outOfStep(std::string_view text) const
    {
        return m_lengths[std::min(text.size(), m_lengths.size() - 1)] && m_outOfStep.contains(text);
    }

    // Writes a side's entries under folder `index` cut down, at `depth`.
    // False when an entry kept whole has texts that could pass for a
    // stand-in.
    bool emit(int side, std::size_t index, int depth, TreeEntries& out) const
    {
        const Folder& f = m_folders[index];
        const TreeView& entries = tree(side);
        const Indices& kids = f.kids[side];
        int lastRun = -1;
        for (std::size_t i = 0; i < kids.size(); ++i) {
            const std::size_t p = side == 0 ? i : f.toBase[side][i];
            const int role = p == npos ? Whole : f.role[p];
            if (role >= 0) {
                if (role != lastRun) {
                    const std::string text = "\n" + std::to_string(role);
                    out.push_back({depth, text, text, false});
                }
                lastRun = role;
                continue;
            }
            lastRun = -1;
            if (role == Anchored) {
                if (CutTrees::couldStandIn(entries.stored(kids[i])))
                    return false;
                out.push_back(entries.entry(kids[i]));
                if (!emit(side, m_anchored.at(f.kids[0][p]), depth + 1, out))
                    return false;
                continue;
            }
            const std::size_t end = i + 1 < kids.size() ? kids[i + 1] : f.end[side];
            for (std::size_t e = kids[i]; e < end; ++e)
                if (CutTrees::couldStandIn(entries.stored(e)))
                    return false;
            entries.append(out, kids[i], end);
        }
        return true;
    }

    TreeView m_trees[3];
    Alignment m_ours;
    Alignment m_theirs;
    std::vector<Folder> m_folders;
    std::unordered_map<std::size_t, std::size_t> m_anchored; // base entry to its folder
    std::unordered_set<std::string_view> m_outOfStep;
    std::vector<bool> m_lengths = std::vector<bool>(1024);
    CutTrees m_cut;
};

// Appends the entries of a run as the window has them, the run's siblings
// at `depth`.
void appendRun(TreeEntries& out, const CutTrees::Run& run, const TreeView& ours, int depth)
{
    ours.append(out, run.from, run.to, depth - ours.depth(run.from));
}

// The entries merged from cut trees with each stand-in put back.
TreeEntries putBack(const TreeEntries& merged, const CutTrees& cut, const TreeView& ours)
{
    std::size_t size = merged.size();
    for (const CutTrees::Run& run : cut.runs)
        size += run.to - run.from - 1;
    TreeEntries out;
    out.reserve(size);
    for (const TreeEntry& e : merged) {
        const std::size_t run = CutTrees::runOf(e);
        if (run == npos)
            out.push_back(e);
        else
            appendRun(out, cut.runs[run], ours, e.depth);
    }
    return out;
}

MergeResult merge(const TreeEntries* base, const TreeEntries& ours, const TreeEntries& theirs)
{
    if (base) {
        if (std::optional<CutTrees> cut = Cutter(*base, ours, theirs).cut()) {
            MergeResult merged = Merger(&cut->base, cut->ours, cut->theirs).run();
            merged.entries = putBack(merged.entries, *cut, ours);
            return merged;
        }
    }
    return Merger(base, ours, theirs).run();
}

} // namespace

MergeResult mergeTrees(const std::optional<TreeEntries>& base, const TreeEntries& ours,
                       const TreeEntries& theirs)
{
    return merge(base ? &*base : nullptr, ours, theirs);
}

MergeResult mergeTrees(const TreeEntries& base, const TreeEntries& ours, const TreeEntries& theirs)
{
    return merge(&base, ours, theirs);
}

MergeResult mergeWholeTrees(const std::optional<TreeEntries>& base, const TreeEntries& ours,
                            const TreeEntries& theirs)
{
    return Merger(base ? &*base : nullptr, ours, theirs).run();
}

TreeEntries treeEntries(const LinkTree& tree)
{
    const TreeView view(tree);
    TreeEntries entries;
    view.append(entries, 0, view.size());
    return entries;
}

namespace {

// Entries in pre-order with, for each, where its subtree ends and a hash of
// the subtree's texts and shape.
class Flat
{
public:
    // With `like`, what is alike there is known without comparing again.
    explicit Flat(const TreeEntries& entries, const Flat* like = nullptr)
        : list(entries),
          m_texts(like ? hashTexts(entries, &like->list, &like->m_texts) : hashTexts(entries)),
          m_end(entries.size()), m_hash(entries.size())
    {
        std::vector<std::size_t> open;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            while (!open.empty() && entries[open.back()].depth >= entries[k].depth) {
                m_end[open.back()] = k;
                open.pop_back();
            }
            open.push_back(k);
        }
        for (const std::size_t k : open)
            m_end[k] = entries.size();
        for (std::size_t k = entries.size(); k-- > 0;) {
            std::uint64_t v = m_texts.both[k] + 0x243F6A88u;
            for (std::size_t c = k + 1; c < m_end[k]; c = m_end[c])
                v = (v ^ m_hash[c]) * 0x100000001B3ull + 0x9E3779B97F4A7C15ull;
            m_hash[k] = v;
        }
    }

    // The children of entry `k`, or the top-level entries for npos.
    std::vector<std::size_t> children(std::size_t k) const
    {
        std::vector<std::size_t> out;
        const std::size_t last = k == npos ? list.size() : m_end[k];
        for (std::size_t c = k == npos ? 0 : k + 1; c < last; c = m_end[c])
            out.push_back(c);
        return out;
    }
    std::size_t end(std::size_t k) const { return m_end[k]; }
    std::uint64_t hash(std::size_t k) const { return m_hash[k]; }
    bool leaf(std::size_t k) const { return m_end[k] == k + 1; }
    // The entry of `like` known to have entry `k`'s texts, or npos (which
    // proves nothing).
    std::size_t sameAs(std::size_t k) const
    {
        const int same = m_texts.same[k];
        return same >= 0 ? static_cast<std::size_t>(same) : npos;
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    const TreeEntries& list;

private:
    TextHashes m_texts;
    std::vector<std::size_t> m_end;
    std::vector<std::uint64_t> m_hash;
};

// Whether the subtree of entry `i` of the tree as it is and that of entry `j`
// of the tree wanted hold the same texts in the same shape.
bool sameRange(const Flat& now, std::size_t i, const Flat& want, std::size_t j)
{
    if (now.hash(i) != want.hash(j) || now.end(i) - i != want.end(j) - j)
        return false;
    for (std::size_t k = 0; k < now.end(i) - i; ++k) {
        const TreeEntry& x = now.list[i + k];
        const TreeEntry& y = want.list[j + k];
        if (x.depth - now.list[i].depth != y.depth - want.list[j].depth ||
            (want.sameAs(j + k) != i + k && !sameTexts(x, y)))
            return false;
    }
    return true;
}

// What the stand-ins among entries to compare stand for: runs of siblings
// of the tree as it is. Without cut trees, there are none.
struct StandIns
{
    const CutTrees* cut = nullptr;
    // What each run held, its tops at depth 0, where it is to be put in.
    const std::vector<TreeEntries>* content = nullptr;
    // Without a tree to change: which runs would be put in.
    std::vector<char>* wanted = nullptr;

    // How many of the tree's siblings an entry stands for.
    int width(const TreeEntry& e) const
    {
        const std::size_t run = cut ? CutTrees::runOf(e) : npos;
        return run == npos ? 1 : cut->runs[run].subtrees;
    }
    bool isStandIn(const TreeEntry& e) const { return cut && CutTrees::runOf(e) != npos; }
};

// The subtree of entry `k`, its top at depth 0, with the stand-ins in it put
// back.
TreeEntries subtreeAtTop(const Flat& flat, std::size_t k, const StandIns& standIns)
{
    TreeEntries part;
    const int top = flat.list[k].depth;
    for (std::size_t e = k; e < flat.end(k); ++e) {
        const TreeEntry& entry = flat.list[e];
        const std::size_t run = standIns.cut ? CutTrees::runOf(entry) : npos;
        if (run == npos) {
            part.push_back(entry);
            part.back().depth -= top;
        } else if (standIns.wanted) {
            (*standIns.wanted)[run] = 1;
        } else {
            for (const TreeEntry& held : (*standIns.content)[run]) {
                part.push_back(held);
                part.back().depth += entry.depth - top;
            }
        }
    }
    return part;
}

// Puts in entries with their tops at depth 0 as children of `parent` from
// `row` on, one subtree at a time.
void insertSubtrees(LinkTree& tree, int parent, int row, const TreeEntries& entries)
{
    std::size_t from = 0;
    for (std::size_t k = 1; k <= entries.size(); ++k) {
        if (k < entries.size() && entries[k].depth > 0)
            continue;
        tree.insertSubtree(parent, row++,
                           TreeEntries(entries.begin() + static_cast<std::ptrdiff_t>(from),
                                       entries.begin() + static_cast<std::ptrdiff_t>(k)));
        from = k;
    }
}

// Where in a list of subtrees those of a hash stand, asked for at places
// that only grow: each hash's places in a chain, the ones passed dropped.
class Places
{
public:
    Places(const Flat& flat, const std::vector<std::size_t>& list) : m_next(list.size(), Flat::npos)
    {
        std::size_t size = 16;
        while (size < 2 * list.size())
            size *= 2;
        m_slots.resize(size);
        for (std::size_t k = list.size(); k-- > 0;) {
            const std::uint64_t hash = flat.hash(list[k]);
            Slot& slot = slotOf(hash);
            slot.hash = hash;
            slot.used = true;
            m_next[k] = slot.first;
            slot.first = k;
        }
    }

    // The first place at or after `from` with a subtree of that hash.
    std::optional<std::size_t> next(std::uint64_t hash, std::size_t from)
    {
        Slot& slot = slotOf(hash);
        while (slot.first != Flat::npos && slot.first < from)
            slot.first = m_next[slot.first];
        if (slot.first == Flat::npos)
            return std::nullopt;
        return slot.first;
    }

private:
    struct Slot
    {
        std::uint64_t hash = 0;
        std::size_t first = Flat::npos;
        bool used = false;
    };

    Slot& slotOf(std::uint64_t hash)
    {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot& slot = m_slots[i];
            if (!slot.used || slot.hash == hash)
                return slot;
        }
    }

    std::vector<Slot> m_slots; // open addressing by hash
    std::vector<std::size_t> m_next;
};

// Turns the children of the tree's entry `parent` (0: the top level), which
// are `old` of `now`, into `wanted` of `want`: subtrees alike stay, an entry
// whose texts stay or a link whose texts alone changed is gone into (edited
// when it must be), the others are taken out or put in. So a change deep in
// a large folder costs that change. A stand-in is as many of the tree's
// children as its run holds.
void replaceChildren(LinkTree* tree, int parent, const Flat& now,
                     const std::vector<std::size_t>& old, const Flat& want,
                     const std::vector<std::size_t>& wanted, const StandIns& standIns)
{
    // Made at the first difference: most folders differ nowhere or only
    // deep inside.
    std::optional<Places> inOld;
    std::optional<Places> inNew;
    // Without a tree, only what would be put in is noted.
    const auto node = [tree, parent](int row) {
        if (!tree)
            return 0;
        const TNewOutlineNode* p =
            parent == 0 ? tree->mainOutline().root() : tree->mainOutline().nodeAt(parent);
        return p->children()[static_cast<std::size_t>(row)]->index();
    };
    const auto oldWidth = [&](std::size_t i) { return standIns.width(now.list[old[i]]); };

    // Between subtrees that stay: the old ones there and the new ones.
    std::vector<std::size_t> gone;
    std::vector<std::size_t> come;
    int row = 0;
    const auto settle = [&] {
        // An old entry goes on as the next new one with its texts, or as the
        // next new link when it is a link too, keeping their order.
        std::vector<std::size_t> pairedWith(come.size(), Flat::npos);
        std::size_t from = 0;
        for (std::size_t c = 0; c < come.size() && from < gone.size(); ++c) {
            const TreeEntry& w = want.list[wanted[come[c]]];
            for (std::size_t g = from; g < gone.size(); ++g) {
                const TreeEntry& o = now.list[old[gone[g]]];
                if ((o.name == w.name && o.stored == w.stored) ||
                    (now.leaf(old[gone[g]]) && want.leaf(wanted[come[c]]) && g == from &&
                     !standIns.isStandIn(o) && !standIns.isStandIn(w))) {
                    pairedWith[c] = g;
                    from = g + 1;
                    break;
                }
            }
        }
        std::vector<char> kept(gone.size(), 0);
        for (const std::size_t g : pairedWith)
            if (g != Flat::npos)
                kept[g] = 1;
        std::vector<int> rowOf(gone.size(), row);
        for (std::size_t g = 1; g < gone.size(); ++g)
            rowOf[g] = rowOf[g - 1] + oldWidth(gone[g - 1]);
        for (std::size_t g = gone.size(); g-- > 0;)
            if (!kept[g] && tree)
                for (int k = oldWidth(gone[g]); k-- > 0;)
                    tree->remove(node(rowOf[g]));
        for (std::size_t c = 0; c < come.size(); ++c) {
            const std::size_t w = wanted[come[c]];
            if (pairedWith[c] == Flat::npos) {
                const TreeEntries part = subtreeAtTop(want, w, standIns);
                if (tree)
                    insertSubtrees(*tree, parent, row, part);
            } else if (!standIns.isStandIn(want.list[w])) {
                const std::size_t o = old[gone[pairedWith[c]]];
                const int at = node(row);
                if (tree && (now.list[o].name != want.list[w].name ||
                             now.list[o].stored != want.list[w].stored))
                    tree->edit(at, want.list[w].name, want.list[w].stored);
                replaceChildren(tree, at, now, now.children(o), want, want.children(w), standIns);
            }
            row += standIns.width(want.list[w]);
        }
        gone.clear();
        come.clear();
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < old.size() || j < wanted.size()) {
        if (i < old.size() && j < wanted.size() && sameRange(now, old[i], want, wanted[j])) {
            settle();
            row += oldWidth(i);
            ++i;
            ++j;
            continue;
        }
        if (!inOld) {
            inOld.emplace(now, old);
            inNew.emplace(want, wanted);
        }
        const std::optional<std::size_t> oldLater =
            i < old.size() ? inNew->next(now.hash(old[i]), j) : std::nullopt;
        const std::optional<std::size_t> newLater =
            j < wanted.size() ? inOld->next(want.hash(wanted[j]), i) : std::nullopt;
        const bool insert =
            j < wanted.size() &&
            (i == old.size() || (oldLater && (!newLater || *oldLater - j <= *newLater - i)));
        if (insert)
            come.push_back(j++);
        else
            gone.push_back(i++);
    }
    settle();
}

// Makes the tree, whose entries are `now`, hold `entries` as one step.
// Without a tree, only notes which runs would be put in.
bool replaceEntries(LinkTree* tree, const TreeEntries& now, const TreeEntries& entries,
                    const std::string& label, const StandIns& standIns)
{
    if (now == entries)
        return false;
    const Flat before(now);
    const Flat after(entries, &before);
    if (!tree) {
        replaceChildren(nullptr, 0, before, before.children(Flat::npos), after,
                        after.children(Flat::npos), standIns);
        return true;
    }
    const std::size_t changes = tree->changeCount();
    {
        const LinkTree::Step step(*tree, label);
        replaceChildren(tree, 0, before, before.children(Flat::npos), after,
                        after.children(Flat::npos), standIns);
    }
    return tree->changeCount() != changes;
}

} // namespace

bool replaceTree(LinkTree& tree, const TreeEntries& entries, const std::string& label,
                 const TreeEntries* current)
{
    TreeEntries read;
    if (!current)
        read = treeEntries(tree);
    return replaceEntries(&tree, current ? *current : read, entries, label, StandIns{});
}

TreeMerge mergeIntoTree(LinkTree& tree, const TreeView* base, const TreeView& theirs,
                        const std::string& label)
{
    const TreeView ours(tree);
    std::optional<CutTrees> cut;
    if (base)
        cut = Cutter(*base, ours, theirs).cut();
    if (!cut) {
        const TreeEntries now = treeEntries(tree);
        TreeEntries baseEntries;
        TreeEntries theirEntries;
        if (base)
            base->append(baseEntries, 0, base->size());
        theirs.append(theirEntries, 0, theirs.size());
        MergeResult merged = Merger(base ? &baseEntries : nullptr, now, theirEntries).run();
        const bool changed = replaceEntries(&tree, now, merged.entries, label, StandIns{});
        return {std::move(merged.conflicts), changed};
    }
    MergeResult merged = Merger(&cut->base, cut->ours, cut->theirs).run();
    // The runs the tree takes out in one place and puts in at another are
    // copied before it changes.
    std::vector<char> moved(cut->runs.size(), 0);
    replaceEntries(nullptr, cut->ours, merged.entries, label, StandIns{&*cut, nullptr, &moved});
    std::vector<TreeEntries> content(cut->runs.size());
    for (std::size_t r = 0; r < moved.size(); ++r)
        if (moved[r])
            appendRun(content[r], cut->runs[r], ours, 0);
    const bool changed =
        replaceEntries(&tree, cut->ours, merged.entries, label, StandIns{&*cut, &content});
    return {std::move(merged.conflicts), changed};
}

TreeView::TreeView(const LinkTree& tree)
    : m_names(&tree.mainOutline()), m_stored(&tree.shadowOutline())
{
    if (m_names->count() != m_stored->count())
        throw EOutlineIndexError();
}

std::size_t TreeView::size() const
{
    return m_entries ? m_entries->size() : static_cast<std::size_t>(m_names->count());
}

int TreeView::depth(std::size_t k) const
{
    return m_entries ? (*m_entries)[k].depth
                     : m_names->nodeAt(static_cast<int>(k) + 1)->level() - 1;
}

std::string_view TreeView::name(std::size_t k) const
{
    return m_entries ? std::string_view((*m_entries)[k].name)
                     : m_names->nodeAt(static_cast<int>(k) + 1)->text();
}

std::string_view TreeView::stored(std::size_t k) const
{
    return m_entries ? std::string_view((*m_entries)[k].stored)
                     : m_stored->nodeAt(static_cast<int>(k) + 1)->text();
}

TreeEntry TreeView::entry(std::size_t k) const
{
    if (m_entries)
        return (*m_entries)[k];
    const TNewOutlineNode* name = m_names->nodeAt(static_cast<int>(k) + 1);
    const TNewOutlineNode* text = m_stored->nodeAt(static_cast<int>(k) + 1);
    if (name->level() != text->level())
        throw EOutlineIndexError();
    return {name->level() - 1, std::string(name->text()), std::string(text->text()),
            name->isExpanded()};
}

void TreeView::append(TreeEntries& out, std::size_t from, std::size_t to, int shift) const
{
    out.reserve(out.size() + (to - from));
    for (std::size_t k = from; k < to; ++k) {
        out.push_back(entry(k));
        out.back().depth += shift;
    }
}

std::string describeConflict(const MergeConflict& conflict)
{
    const auto quoted = [](const std::string& text) { return "\"" + text + "\""; };
    const auto place = [&](const std::string& folder) {
        return folder.empty() ? std::string("the top") : quoted(folder);
    };
    std::string where = conflict.folder.empty() ? std::string() : "in " + conflict.folder + ": ";
    switch (conflict.kind) {
    case MergeConflict::BothEdited:
        return where + quoted(conflict.base) + " became " + quoted(conflict.ours) + " here and " +
               quoted(conflict.theirs) + " in the files; both are kept";
    case MergeConflict::RemovedOursEditedTheirs:
        return where + quoted(conflict.base) + " was removed here and changed in the files to " +
               quoted(conflict.theirs) + "; the changed one is kept";
    case MergeConflict::EditedOursRemovedTheirs:
        return where + quoted(conflict.base) + " was removed in the files and changed here to " +
               quoted(conflict.ours) + "; the changed one is kept";
    case MergeConflict::MovedDifferently:
        return where + quoted(conflict.base) + " was moved to " + place(conflict.ours) +
               " here and to " + place(conflict.theirs) + " in the files; it stays in " +
               place(conflict.ours);
    case MergeConflict::RemovedOursFilledTheirs:
        return where + quoted(conflict.base) +
               " was removed here and given entries in the files; it is kept with those";
    case MergeConflict::FilledOursRemovedTheirs:
        break;
    }
    return where + quoted(conflict.base) +
           " was removed in the files and given entries here; it is kept with those";
}
