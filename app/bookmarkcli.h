#pragma once

#include <filesystem>

struct CommandLine;
class LinkTree;

// Reads the whole tree in `dir`; false (with the message printed on standard
// error) when it cannot. Without any tree files the tree is empty when `mayBeNew`.
bool loadTree(LinkTree& tree, const std::filesystem::path& dir, bool mayBeNew);

// Bookmarks on the command line, done without a display. Messages go to
// standard output and standard error; each returns the exit status.

// Writes the tree in `treeDir` to `file`, in the format of its extension.
// The tree files are only read.
int exportTree(const std::filesystem::path& treeDir, const std::filesystem::path& file);

// Adds the bookmarks of `file` to the tree in `treeDir` and saves the tree;
// prints the import's summary. A tree that cannot be read completely, or a
// file without bookmarks, changes nothing.
int importIntoTree(const std::filesystem::path& treeDir, const std::filesystem::path& file);

// Runs the command line's --export or --import on the tree in the folder
// the command line names (the current directory unless told otherwise).
int runBookmarkCommand(const CommandLine& commandLine);
