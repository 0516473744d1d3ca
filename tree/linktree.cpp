#include "tree/linktree.h"

#include "tree/outline.h"
#include "tree/treefiles.h"

#include <algorithm>

std::string_view namePart(std::string_view storedText)
{
    const auto eq = storedText.find('=');
    return eq == std::string_view::npos ? storedText : storedText.substr(0, eq);
}

std::string_view addressPart(std::string_view storedText)
{
    const auto eq = storedText.find('=');
    return eq == std::string_view::npos ? storedText : storedText.substr(eq + 1);
}

std::string cleanNodeText(std::string_view text)
{
    std::string clean(text);
    for (char& c : clean) {
        if (c == '\r' || c == '\n' || c == '\x1a')
            c = ' ';
    }
    clean.erase(0, std::min(clean.find_first_not_of("\t "), clean.size()));
    if (clean.size() > MaxTextLength)
        clean.resize(MaxTextLength);
    return clean;
}

std::string linkName(std::string_view text)
{
    return std::string(namePart(cleanNodeText(text)));
}

namespace {

// The node at an index of both outlines; raises the index error, before
// anything changes, when either lacks it.
void requireEntry(const Outline& main, const Outline& shadow, int index)
{
    if (index <= 0)
        throw EOutlineIndexError();
    main.nodeAt(index);
    shadow.nodeAt(index);
}

} // namespace

template <typename Add>
int LinkTree::insert(Add add, std::string_view name, std::string_view stored)
{
    const std::string shown = cleanNodeText(name);
    const std::string text = cleanNodeText(stored);
    const int at = add(m_main, shown);
    try {
        add(m_shadow, text);
    } catch (...) {
        m_main.remove(at);
        throw;
    }
    return at;
}

int LinkTree::insertBefore(int index, std::string_view name, std::string_view stored)
{
    return insert([index](Outline& o, const std::string& t) { return o.insertBefore(index, t); },
                  name, stored);
}

int LinkTree::insertFirstChild(int index, std::string_view name, std::string_view stored)
{
    // Inserting before the node after a folder makes the folder's first child.
    if (m_main.nodeAt(index)->hasChildren())
        return insertBefore(index + 1, name, stored);
    return addLastChild(index, name, stored);
}

int LinkTree::addLastChild(int index, std::string_view name, std::string_view stored)
{
    return insert([index](Outline& o, const std::string& t) { return o.addLastChild(index, t); },
                  name, stored);
}

void LinkTree::edit(int index, std::string_view name, std::string_view stored)
{
    if (index <= 0)
        throw EOutlineIndexError();
    TNewOutlineNode* shown = m_main.nodeAt(index);
    const std::string before(shown->text());
    m_main.setText(shown, cleanNodeText(name));
    try {
        m_shadow.setText(m_shadow.nodeAt(index), cleanNodeText(stored));
    } catch (...) {
        m_main.setText(shown, before);
        throw;
    }
}

void LinkTree::remove(int index)
{
    // A deleted subtree cannot be put back: both outlines must have the
    // entry before either changes.
    requireEntry(m_main, m_shadow, index);
    m_main.remove(index);
    m_shadow.remove(index);
}

int LinkTree::move(int from, int onto)
{
    requireEntry(m_main, m_shadow, from);
    requireEntry(m_main, m_shadow, onto);
    if (m_main.nodeAt(from)->hasChildren() || m_shadow.nodeAt(from)->hasChildren())
        throw EOutlineIndexError();
    const int t = m_main.nodeAt(onto)->hasChildren() ? onto + 1 : onto;
    // Copies of the texts go in first; the old entry goes only once they are in.
    const std::string name(m_main.nodeAt(from)->text());
    const std::string stored(m_shadow.nodeAt(from)->text());
    insertBefore(t, name, stored);
    const int old = t <= from ? from + 1 : from;
    m_shadow.remove(old);
    m_main.remove(old);
    return t <= from ? t : t - 1;
}

void LinkTree::clear()
{
    m_main.clear();
    m_shadow.clear();
}

void LinkTree::followSelection(int index)
{
    m_shadow.selectIndex(index);
}

void LinkTree::followExpansion(int index, bool expanded)
{
    TNewOutlineNode* node = m_shadow.nodeAt(index);
    if (expanded)
        m_shadow.expand(node);
    else
        m_shadow.collapse(node);
}

TreeLoad LinkTree::load(const std::filesystem::path& dir)
{
    return loadTreeFiles(m_main, m_shadow, dir);
}

void LinkTree::save(const std::filesystem::path& dir) const
{
    saveTreeFiles(m_main, m_shadow, dir);
}
