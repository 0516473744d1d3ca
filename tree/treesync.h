#pragma once

#include "tree/linktree.h"
#include "tree/merge.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One tree folder, many writers: a sync tool, a script, another machine. What
// tells that the tree files changed, the tree this machine last read or wrote
// (the base of a three-way merge), and the conflict copies sync tools leave.

struct TreeFilesIdentity
{
    FileIdentity names;
    FileIdentity urls;

    bool operator==(const TreeFilesIdentity&) const = default;
};

TreeFilesIdentity treeFilesIdentity(const std::filesystem::path& treeDir);

// A pair of tree files read whole, or why not.
struct TreePairRead
{
    bool complete = false;
    TreeEntries entries;
    std::string error; // why it was not read whole, or the pair is not of one shape
};

TreePairRead readTreePair(const std::filesystem::path& namesFile,
                          const std::filesystem::path& urlsFile);

// The base: the tree files as this machine last read or wrote them, in the
// state folder beside the journal, named as the journal is with ".base" for
// ".journal": a folder holding NameTree.dat and UrlTree.dat.
std::filesystem::path mergeBaseDir(const std::filesystem::path& stateDir,
                                   const std::filesystem::path& treeDir);

// Notes the tree files of `treeDir` as the base. Each becomes a hard link to
// the file itself, so that noting the base costs nothing however large the
// tree (a save renames new files into place and never writes into the old
// ones, which the links keep); where the state folder is on another file
// system, a copy. Returns false (and keeps no base) when a file is not the
// one `expected` names, the identity of what was read or written; raises
// ETreeFileError when the base cannot be written.
bool keepMergeBase(const std::filesystem::path& baseDir, const std::filesystem::path& treeDir,
                   const TreeFilesIdentity& expected);

// Forgets the base: the next merge is a union.
void dropMergeBase(const std::filesystem::path& baseDir);

// The kept base, or none when there is none whole. A base file changed since
// it was noted is no base: a program that writes into a tree file in place
// (rather than renaming a new one over it) changes the linked base with it.
// That shows as a file newer than the folder's last entry.
std::optional<TreeEntries> readMergeBase(const std::filesystem::path& baseDir);

// Conflict copies of the tree files left by sync tools beside them:
//   Syncthing  NameTree.sync-conflict-20261217-093000-ABCDEF1.dat
//   Nextcloud  NameTree (conflicted copy 2026-12-17 093000).dat
//   Dropbox    NameTree (laptop's conflicted copy 2026-12-17).dat
// and the same names for UrlTree. A NameTree copy and an UrlTree copy are
// twins when their names differ only in that word; a Syncthing or Nextcloud
// pair whose times differ by up to ten minutes (the two files are synced one
// after the other) is taken as twins too.
struct ConflictCopy
{
    std::filesystem::path names;
    std::filesystem::path urls;
    std::string tool; // "Syncthing", "Nextcloud" or "Dropbox"
};

struct ConflictCopies
{
    std::vector<ConflictCopy> pairs;         // by the names file's name
    std::vector<std::filesystem::path> lone; // without a twin
};

// Whether a file name is a conflict copy of a tree file, and of which tool.
std::optional<std::string> conflictCopyTool(const std::string& fileName);

ConflictCopies findConflictCopies(const std::filesystem::path& treeDir);

// What merging conflict copies into a tree did.
struct CopiesMerge
{
    TreeEntries entries;
    std::vector<ConflictCopy> merged;
    // Copies left in place, and why.
    std::vector<std::pair<std::filesystem::path, std::string>> left;
};

// Merges each pair into `tree`, in the order of their names. A copy's own
// base is not known (the base this machine keeps is its own last write, which
// may be newer than what the other machine built on), so each copy is merged
// as a union: nothing either holds is lost, and two machines merging the same
// copy into the same files get the same tree.
CopiesMerge mergeConflictCopies(TreeEntries tree, const ConflictCopies& copies);

// Removes the merged copies once the tree holding them is saved; returns the
// copies that could not be removed, with the reason.
std::vector<std::pair<std::filesystem::path, std::string>>
removeConflictCopies(const std::vector<ConflictCopy>& copies);
