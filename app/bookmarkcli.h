#pragma once

#include <filesystem>
#include <optional>

// Bookmarks on the command line, done without a display. Messages go to
// standard output and standard error; each returns the exit status.

// Writes the tree in `treeDir` to `file`, in the format of its extension.
// The tree files are only read.
int exportTree(const std::filesystem::path& treeDir, const std::filesystem::path& file);

// Adds the bookmarks of `file` to the tree in `treeDir` and saves the tree;
// prints the import's summary. A tree that cannot be read completely, or a
// file without bookmarks, changes nothing.
int importIntoTree(const std::filesystem::path& treeDir, const std::filesystem::path& file);

// Answers --help, --version, --export FILE and --import FILE (with the tree
// in the current directory); nullopt when the program is to open its window.
std::optional<int> runWithoutWindow(int argc, char* argv[]);
