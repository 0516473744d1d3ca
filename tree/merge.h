#pragma once

#include "tree/linktree.h"

#include <optional>
#include <string>
#include <vector>

// Three-way merge of link trees: the tree as this machine last read or wrote
// it (the base), the tree in the window (ours) and the tree another writer
// left in the files (theirs). A whole tree is given as its entries in
// pre-order, the top-level entries at depth 0.
//
// Entries are told apart by their texts (display name and stored text); a
// text that occurs several times among one folder's children counts its
// occurrences in order. Per folder, level by level:
// - an entry added on either side is kept, at its place among its siblings;
// - an entry removed on one side and unchanged (with all below it) on the
//   other is removed;
// - an entry whose texts were changed in place on one side and not on the
//   other takes the new texts;
// - both sides changing an entry's texts differently, or one removing what
//   the other changed, keeps both versions, side by side, and is reported.
// Nothing either side holds is lost: every line of ours and of theirs is in
// the result, under the same folder names.
//
// Without a base the merge is a union: entries found on both sides once,
// every other entry of either side kept.

struct MergeConflict
{
    enum Kind
    {
        BothEdited,              // both changed the texts, differently
        RemovedOursEditedTheirs, // removed in the window, changed in the files
        EditedOursRemovedTheirs, // changed in the window, removed in the files
    };
    Kind kind = BothEdited;
    std::string folder; // the names of the folders above it, joined by " / "
    std::string base;   // the stored text of the entry in the base
    std::string ours;   // the stored text in the window; empty when removed there
    std::string theirs; // the stored text in the files; empty when removed there

    bool operator==(const MergeConflict&) const = default;
};

struct MergeResult
{
    TreeEntries entries;
    std::vector<MergeConflict> conflicts;
};

MergeResult mergeTrees(const std::optional<TreeEntries>& base, const TreeEntries& ours,
                       const TreeEntries& theirs);

// The whole link tree as entries, top-level entries at depth 0.
TreeEntries treeEntries(const LinkTree& tree);

// Makes the link tree hold `entries` as one undoable step named `label`: the
// top-level entries that differ are taken out and the new ones put in.
// Returns whether anything changed.
// `current`, when given, is treeEntries(tree) as it is now.
bool replaceTree(LinkTree& tree, const TreeEntries& entries, const std::string& label,
                 const TreeEntries* current = nullptr);

// One line of a conflict, for a box that lists them.
std::string describeConflict(const MergeConflict& conflict);
