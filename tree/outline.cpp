#include "tree/outline.h"

#include <algorithm>
#include <utility>

namespace {

std::string_view cut(std::string_view text)
{
    return text.substr(0, MaxTextLength);
}

} // namespace

TNewOutlineNode::TNewOutlineNode(TNewOutlineNode* parent, std::string_view text)
    : m_text(cut(text)), m_parent(parent), m_level(parent ? parent->m_level + 1 : 0)
{}

Outline::Outline() : m_root(new TNewOutlineNode(nullptr, {})) {}

Outline::~Outline() = default;

TNewOutlineNode* Outline::nodeOrThrow(int index) const
{
    if (index < 0 || index > count())
        throw EOutlineIndexError();
    return index == 0 ? m_root.get() : m_nodes[static_cast<std::size_t>(index) - 1].get();
}

TNewOutlineNode* Outline::nodeAt(int index) const
{
    return nodeOrThrow(index);
}

void Outline::selectIndex(int index)
{
    TNewOutlineNode* node = nodeOrThrow(index);
    if (node == m_root.get())
        return;
    // A node hidden in a collapsed folder is not selectable: its topmost
    // collapsed ancestor is the row the user sees.
    for (TNewOutlineNode* up = node->m_parent; up != m_root.get(); up = up->m_parent) {
        if (!up->m_expanded)
            node = up;
    }
    m_selected = node;
    if (m_observer)
        m_observer->selectionChanged();
}

void Outline::setText(TNewOutlineNode* node, std::string_view text)
{
    if (!node)
        throw EOutlineNodeError();
    node->m_text = cut(text);
    if (m_observer)
        m_observer->textChanged(node);
}

TNewOutlineNode* Outline::insertNode(TNewOutlineNode* parent, int row, int position,
                                     std::string_view text)
{
    if (m_observer)
        m_observer->nodeAboutToBeInserted(parent, row);
    auto owned = std::unique_ptr<TNewOutlineNode>(new TNewOutlineNode(parent, text));
    TNewOutlineNode* node = owned.get();
    m_nodes.insert(m_nodes.begin() + position, std::move(owned));
    try {
        parent->m_children.insert(parent->m_children.begin() + row, node);
    } catch (...) {
        m_nodes.erase(m_nodes.begin() + position);
        throw;
    }
    renumberFrom(static_cast<std::size_t>(position));
    if (m_observer)
        m_observer->nodeInserted();
    return node;
}

void Outline::renumberFrom(std::size_t position)
{
    for (std::size_t k = position; k < m_nodes.size(); ++k)
        m_nodes[k]->m_index = static_cast<int>(k) + 1;
}

TNewOutlineNode* Outline::lastDescendant(TNewOutlineNode* node) const
{
    while (!node->m_children.empty())
        node = node->m_children.back();
    return node;
}

int Outline::addLastChild(int index, std::string_view text)
{
    TNewOutlineNode* parent = nodeOrThrow(index);
    const int position = lastDescendant(parent)->m_index; // 0 for an empty outline
    const int row = static_cast<int>(parent->m_children.size());
    return insertNode(parent, row, position, text)->m_index;
}

int Outline::insertBefore(int index, std::string_view text)
{
    if (index == 0)
        return addLastChild(0, text);
    TNewOutlineNode* before = nodeOrThrow(index);
    return insertNode(before->m_parent, rowOf(before), index - 1, text)->m_index;
}

void Outline::remove(int index)
{
    if (index <= 0)
        throw EOutlineIndexError();
    TNewOutlineNode* node = nodeOrThrow(index);
    TNewOutlineNode* parent = node->m_parent;
    const int row = rowOf(node);
    const auto first = static_cast<std::size_t>(index) - 1;
    const auto last = static_cast<std::size_t>(lastDescendant(node)->m_index); // one past

    if (m_observer)
        m_observer->nodeAboutToBeRemoved(parent, row);
    const bool selectionGone =
        m_selected && m_selected->m_index >= index && m_selected->m_index <= static_cast<int>(last);
    if (selectionGone)
        m_selected = nullptr;
    parent->m_children.erase(parent->m_children.begin() + row);
    m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(first),
                  m_nodes.begin() + static_cast<std::ptrdiff_t>(last));
    renumberFrom(first);
    if (m_observer) {
        m_observer->nodeRemoved();
        if (selectionGone)
            m_observer->selectionChanged();
    }
}

void Outline::clear()
{
    if (m_observer)
        m_observer->aboutToReset();
    m_selected = nullptr;
    m_root->m_children.clear();
    m_nodes.clear();
    if (m_observer)
        m_observer->resetDone();
}

void Outline::markExpanded(TNewOutlineNode* node, bool expanded)
{
    if (!node)
        throw EOutlineNodeError();
    node->m_expanded = expanded;
    if (m_observer)
        m_observer->expansionChanged(node);
    const auto& event = expanded ? OnExpand : OnCollapse;
    if (event)
        event(node->m_index);
}

void Outline::expand(TNewOutlineNode* node)
{
    markExpanded(node, true);
}

void Outline::collapse(TNewOutlineNode* node)
{
    markExpanded(node, false);
}

void Outline::expandSubtree(TNewOutlineNode* node)
{
    if (!node)
        throw EOutlineNodeError();
    // Children first, each with its own subtree, the node itself last; kept
    // iterative so a very deep tree cannot exhaust the stack.
    std::vector<std::pair<TNewOutlineNode*, std::size_t>> stack{{node, 0}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next < current->m_children.size()) {
            TNewOutlineNode* child = current->m_children[next++];
            stack.emplace_back(child, 0);
        } else {
            TNewOutlineNode* done = current;
            stack.pop_back();
            expand(done);
        }
    }
}

void Outline::collapseAll()
{
    collapse(m_root.get());
    for (std::size_t k = 0; k < m_nodes.size(); ++k)
        collapse(m_nodes[k].get());
}

std::string Outline::fullPath(const TNewOutlineNode* node) const
{
    if (!node)
        throw EOutlineNodeError();
    std::vector<const TNewOutlineNode*> chain;
    for (; node && node != m_root.get(); node = node->m_parent)
        chain.push_back(node);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin())
            path += '\\';
        path += (*it)->m_text;
    }
    return path;
}

bool Outline::isShown(const TNewOutlineNode* node) const
{
    for (const TNewOutlineNode* up = node->m_parent; up && up != m_root.get(); up = up->m_parent) {
        if (!up->m_expanded)
            return false;
    }
    return true;
}

int Outline::rowOf(const TNewOutlineNode* node) const
{
    // Siblings are in index order, so a binary search finds the row.
    const auto& siblings = node->m_parent->m_children;
    auto it = std::lower_bound(siblings.begin(), siblings.end(), node->m_index,
                               [](const TNewOutlineNode* n, int i) { return n->m_index < i; });
    return static_cast<int>(it - siblings.begin());
}

std::string Outline::line(int k) const
{
    const TNewOutlineNode* node = nodeOrThrow(k + 1);
    if (node == m_root.get())
        throw EOutlineIndexError();
    std::string text(static_cast<std::size_t>(node->m_level - 1), '\t');
    text += node->m_text;
    if (text.size() > MaxTextLength)
        text.resize(MaxTextLength);
    return text;
}

std::vector<std::string> Outline::lines() const
{
    std::vector<std::string> result;
    result.reserve(m_nodes.size());
    for (std::size_t k = 0; k < m_nodes.size(); ++k)
        result.push_back(line(static_cast<int>(k)));
    return result;
}

void Outline::addLine(std::string_view line)
{
    const std::size_t indent = std::min(line.find_first_not_of("\t "), line.size());
    const int level = static_cast<int>(indent) + 1;
    TNewOutlineNode* parent = m_nodes.empty() ? m_root.get() : m_nodes.back().get();
    if (level > parent->m_level + 1)
        throw EOutlineNodeError();
    while (parent->m_level >= level)
        parent = parent->m_parent;
    // The new node follows the last node in pre-order, so it goes at the end
    // and nothing needs renumbering.
    insertNode(parent, static_cast<int>(parent->m_children.size()), count(), line.substr(indent));
}

Outline::BulkChange::BulkChange(Outline& outline) : m_outline(outline), m_saved(outline.m_observer)
{
    if (m_saved)
        m_saved->aboutToReset();
    m_outline.m_observer = nullptr;
}

Outline::BulkChange::~BulkChange()
{
    m_outline.m_observer = m_saved;
    if (m_saved)
        m_saved->resetDone();
}
