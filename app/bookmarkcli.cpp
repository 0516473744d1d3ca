#include "app/bookmarkcli.h"

#include "app/commandline.h"

#include "bookmarks/bookmarks.h"
#include "bookmarks/exchange.h"
#include "tree/linktree.h"
#include "tree/treefiles.h"
#include "tree/userfolders.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace fs = std::filesystem;

namespace {

int fail(const std::string& message)
{
    std::fprintf(stderr, "linvara: %s\n", message.c_str());
    return 1;
}

} // namespace

bool loadTree(LinkTree& tree, const fs::path& dir, bool mayBeNew)
{
    std::error_code ec;
    const bool names = fs::exists(dir / NameTreeFile, ec);
    const bool urls = fs::exists(dir / UrlTreeFile, ec);
    if (!names && !urls && mayBeNew)
        return true;
    if (!names || !urls) {
        fail("There is no complete tree in " + dir.string() + ": " +
             (names ? UrlTreeFile : NameTreeFile) + " is missing");
        return false;
    }
    // A save cut off earlier is left to the program's start to finish or
    // undo; a tree it left incomplete is refused here.
    const TreeLoad load = tree.load(dir);
    if (load.failed()) {
        const bool namesFailed = !load.names.complete;
        fail("Cannot read the tree in " + dir.string() + ": " +
             (namesFailed ? NameTreeFile : UrlTreeFile) + ": " +
             (namesFailed ? load.names.error : load.urls.error));
        return false;
    }
    if (!load.shapeDifference.empty()) {
        fail("Cannot read the tree in " + dir.string() + ": " + NameTreeFile + " and " +
             UrlTreeFile + " do not match: " + load.shapeDifference);
        return false;
    }
    return true;
}

namespace {

std::string countOf(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int exportTree(const fs::path& treeDir, const fs::path& file)
{
    LinkTree tree;
    if (!loadTree(tree, treeDir, false))
        return 1;
    try {
        exportTreeFile(file, tree.mainOutline(), tree.shadowOutline(), 0);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    int links = 0;
    int folders = 0;
    for (int i = 1; i <= tree.mainOutline().count(); ++i)
        ++(tree.mainOutline().nodeAt(i)->hasChildren() ? folders : links);
    std::printf("%s in %s exported to %s\n", countOf(links, "link", "links").c_str(),
                countOf(folders, "folder", "folders").c_str(), file.c_str());
    return 0;
}

int importIntoTree(const fs::path& treeDir, const fs::path& file)
{
    try {
        const Bookmark root = readBookmarkFile(file);
        LinkTree tree;
        if (!loadTree(tree, treeDir, true))
            return 1;
        const ImportReport report = importBookmarks(tree, root, importFolderName(file, today()));
        tree.save(treeDir);
        std::printf("%s\n", report.summary().c_str());
        for (const std::string& skipped : report.skipped)
            std::fprintf(stderr, "linvara: skipped %s\n", skipped.c_str());
    } catch (const EBookmarkError& e) {
        return fail(file.string() + ": " + e.what());
    } catch (const std::exception& e) {
        return fail(e.what()); // the tree could not be saved
    }
    return 0;
}

int runBookmarkCommand(const CommandLine& commandLine)
{
    fs::path treeDir;
    try {
        treeDir =
            commandLine
                .places(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
                        UserFolders::fromEnvironment())
                .treeDir;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return commandLine.bookmarks == CommandLine::Bookmarks::Export
               ? exportTree(treeDir, commandLine.bookmarkFile)
               : importIntoTree(treeDir, commandLine.bookmarkFile);
}
