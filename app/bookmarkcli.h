#pragma once

#include <QLockFile>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class LinkTree;
struct CommandLine;
struct TreeFolderRequest;

// Reads the whole tree in `dir`; false (with the message printed on standard
// error) when it cannot. Without any tree files the tree is empty when `mayBeNew`.
bool loadTree(LinkTree& tree, const std::filesystem::path& dir, bool mayBeNew);

// Bookmarks on the command line, done without a display, or by the window
// that has the tree open.

// What a bookmark command prints and its exit status.
struct BookmarkOutcome
{
    int status = 0;
    std::string out;
    std::string err;
};

// The commands that work on the tree folder: they print the outcome, and
// return the exit status.
int printOutcome(const BookmarkOutcome& outcome);
BookmarkOutcome commandFailed(const std::string& message);

// The tree folder a command works on, as the command line names it (the
// current directory unless told otherwise).
std::filesystem::path commandTreeDir(const CommandLine& commandLine);

// A window that has the tree folder open does a command's work: it holds more
// than the files, and would save over a change made beside it. So the
// request goes to that window, and its answer is the outcome; with no window,
// the folder's lock is held for the command while `lock` lives. Without a
// runtime folder no window can hold the tree either, and nothing is locked.
struct TreeFolderHold
{
    std::unique_ptr<QLockFile> lock;
    std::optional<BookmarkOutcome> answered;
};
TreeFolderHold holdTreeFolder(const std::filesystem::path& treeDir,
                              const TreeFolderRequest& request);

// Writes the tree to `file`, in the format of its extension; `shownAs` names
// the file in the messages.
BookmarkOutcome exportBookmarkFile(const LinkTree& tree, const std::filesystem::path& file,
                                   const std::string& shownAs);

// Adds the bookmarks of `file` to the tree as one step; the tree is not saved.
// `prepareTree`, when given, runs once the file has been read and may fail
// the command (a tree that cannot be read). A file without bookmarks changes
// nothing.
BookmarkOutcome importBookmarkFile(LinkTree& tree, const std::filesystem::path& file,
                                   const std::string& shownAs,
                                   const std::function<bool(BookmarkOutcome&)>& prepareTree = {});

// Writes the tree in `treeDir` to `file`, in the format of its extension.
// The tree files are only read.
BookmarkOutcome exportTree(const std::filesystem::path& treeDir, const std::filesystem::path& file);

// Adds the bookmarks of `file` to the tree in `treeDir` and saves the tree.
// A tree that cannot be read completely, or a file without bookmarks,
// changes nothing.
BookmarkOutcome importIntoTree(const std::filesystem::path& treeDir,
                               const std::filesystem::path& file);

// Runs the command line's --export or --import on the tree in the folder
// the command line names (the current directory unless told otherwise):
// by the window that has that folder open, else on the tree files. Prints
// the outcome on standard output and standard error; returns the exit status.
int runBookmarkCommand(const CommandLine& commandLine);
