#pragma once

#include "tree/linktree.h"

#include <random>
#include <string>

// Everything of a link tree that its history must bring back: every entry's
// level, name, stored text and whether it is open, in order.
inline TreeEntries snapshot(const LinkTree& tree)
{
    TreeEntries all;
    for (const TNewOutlineNode* top : tree.mainOutline().root()->children()) {
        const TreeEntries part = tree.subtree(top->index());
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Makes one random command's worth of changes, as the window's commands do:
// single changes, and steps of several.
class RandomEditor
{
public:
    explicit RandomEditor(unsigned seed) : m_random(seed) {}

    void step(LinkTree& tree)
    {
        const int count = tree.mainOutline().count();
        const int kind = pick(count > 1 ? 8 : 3);
        const std::string name = "n" + std::to_string(m_serial++);
        const std::string link = name + "=http://" + name + ".example/";
        switch (kind) {
        case 0:
            tree.insertBefore(pick(count), name, link);
            break;
        case 1: {
            // A new folder with two links, as one step.
            const LinkTree::Step step(tree, "New folder");
            const int at = tree.insertBefore(pick(count), name, name);
            tree.addLastChild(at, "a", "a=http://a.example/");
            tree.addLastChild(at, "b", "b=http://b.example/");
            break;
        }
        case 2:
            tree.insertSubtree(
                0, pick(static_cast<int>(tree.mainOutline().root()->children().size()) + 1),
                {{0, name, name, true}, {1, "x", "x=http://x.example/", false}});
            break;
        case 3:
            tree.addLastChild(1 + pick(count - 1), name, link);
            break;
        case 4:
            tree.insertFirstChild(1 + pick(count - 1), name, link);
            break;
        case 5:
            tree.edit(1 + pick(count - 1), name, link);
            break;
        case 6:
            tree.remove(1 + pick(count - 1));
            break;
        case 7: {
            const int from = 1 + pick(count - 1);
            const int onto = 1 + pick(count - 1);
            if (from != onto && !tree.mainOutline().nodeAt(from)->hasChildren())
                tree.move(from, onto);
            else
                tree.edit(from, name, name);
            break;
        }
        }
    }

    int pick(int n) { return n <= 0 ? 0 : std::uniform_int_distribution<int>(0, n - 1)(m_random); }

private:
    std::mt19937 m_random;
    int m_serial = 0;
};
