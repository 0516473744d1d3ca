#include "app/bookmarkcli.h"

#include "app/commandline.h"

#include "bookmarks/bookmarks.h"
#include "bookmarks/exchange.h"
#include "platform/treefolderowner.h"
#include "tree/linktree.h"
#include "tree/treefiles.h"
#include "tree/userfolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>

#include <cstdio>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

BookmarkOutcome failed(const std::string& message)
{
    return {1, {}, "linvara: " + message + "\n"};
}

// Reads the whole tree; false (with the message in `outcome`) when it
// cannot. Without any tree files the tree is empty when `mayBeNew`.
bool loadTree(LinkTree& tree, const fs::path& dir, bool mayBeNew, BookmarkOutcome& outcome)
{
    std::error_code ec;
    const bool names = fs::exists(dir / NameTreeFile, ec);
    const bool urls = fs::exists(dir / UrlTreeFile, ec);
    if (!names && !urls && mayBeNew)
        return true;
    if (!names || !urls) {
        outcome = failed("There is no complete tree in " + dir.string() + ": " +
                         (names ? UrlTreeFile : NameTreeFile) + " is missing");
        return false;
    }
    // A save cut off earlier is left to the program's start to finish or
    // undo; a tree it left incomplete is refused here.
    const TreeLoad load = tree.load(dir);
    if (load.failed()) {
        const bool namesFailed = !load.names.complete;
        outcome = failed("Cannot read the tree in " + dir.string() + ": " +
                         (namesFailed ? NameTreeFile : UrlTreeFile) + ": " +
                         (namesFailed ? load.names.error : load.urls.error));
        return false;
    }
    if (!load.shapeDifference.empty()) {
        outcome = failed("Cannot read the tree in " + dir.string() + ": " + NameTreeFile + " and " +
                         UrlTreeFile + " do not match: " + load.shapeDifference);
        return false;
    }
    return true;
}

} // namespace

bool loadTree(LinkTree& tree, const fs::path& dir, bool mayBeNew)
{
    BookmarkOutcome outcome;
    if (loadTree(tree, dir, mayBeNew, outcome))
        return true;
    std::fputs(outcome.err.c_str(), stderr);
    return false;
}

namespace {

std::string countOf(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

int print(const BookmarkOutcome& outcome)
{
    std::fputs(outcome.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.status;
}

} // namespace

BookmarkOutcome exportBookmarkFile(const LinkTree& tree, const fs::path& file,
                                   const std::string& shownAs)
{
    try {
        exportTreeFile(file, tree.mainOutline(), tree.shadowOutline(), 0);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    int links = 0;
    int folders = 0;
    for (int i = 1; i <= tree.mainOutline().count(); ++i)
        ++(tree.mainOutline().nodeAt(i)->hasChildren() ? folders : links);
    return {0,
            countOf(links, "link", "links") + " in " + countOf(folders, "folder", "folders") +
                " exported to " + shownAs + "\n",
            {}};
}

BookmarkOutcome importBookmarkFile(LinkTree& tree, const fs::path& file, const std::string& shownAs,
                                   const std::function<bool(BookmarkOutcome&)>& prepareTree)
{
    BookmarkOutcome outcome;
    try {
        const Bookmark root = readBookmarkFile(file);
        if (prepareTree && !prepareTree(outcome))
            return outcome;
        const ImportReport report = importBookmarks(tree, root, importFolderName(file, today()));
        outcome.out = report.summary() + "\n";
        for (const std::string& skipped : report.skipped)
            outcome.err += "linvara: skipped " + skipped + "\n";
    } catch (const EBookmarkError& e) {
        return failed(shownAs + ": " + e.what());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    return outcome;
}

BookmarkOutcome exportTree(const fs::path& treeDir, const fs::path& file)
{
    LinkTree tree;
    BookmarkOutcome outcome;
    if (!loadTree(tree, treeDir, false, outcome))
        return outcome;
    return exportBookmarkFile(tree, file, file.string());
}

BookmarkOutcome importIntoTree(const fs::path& treeDir, const fs::path& file)
{
    LinkTree tree;
    BookmarkOutcome outcome =
        importBookmarkFile(tree, file, file.string(), [&](BookmarkOutcome& failure) {
            return loadTree(tree, treeDir, true, failure);
        });
    if (outcome.status != 0)
        return outcome;
    try {
        tree.save(treeDir);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    return outcome;
}

int runBookmarkCommand(const CommandLine& commandLine)
{
    const UserFolders folders = UserFolders::fromEnvironment();
    fs::path treeDir;
    try {
        treeDir =
            commandLine
                .places(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
                        folders)
                .treeDir;
    } catch (const std::exception& e) {
        return print(failed(e.what()));
    }
    const bool exporting = commandLine.bookmarks == CommandLine::Bookmarks::Export;

    // A window that has the tree open does the work: the files are not all
    // it holds, and it would save over an import made beside it. Without a
    // runtime folder no window can hold the tree either.
    const fs::path runDir = runtimeDir(folders);
    std::error_code ec;
    QLockFile lock(QFile::decodeName(treeLockPath(runDir, treeDir).c_str()));
    bool canLock = true;
    try {
        createUserFolder(runDir);
    } catch (const std::exception&) {
        canLock = false;
    }
    if (canLock) {
        TreeFolderRequest request;
        request.verb =
            exporting ? TreeFolderRequest::Verb::Export : TreeFolderRequest::Verb::Import;
        request.file = QFile::encodeName(
            QString::fromStdString(fs::absolute(commandLine.bookmarkFile, ec).string()));
        request.shownAs = QByteArray::fromStdString(commandLine.bookmarkFile.string());
        const fs::path canonical = fs::canonical(treeDir, ec);
        const TreeFolderClaim claim = claimTreeFolder(
            lock, QFile::decodeName(treeSocketPath(runDir, treeDir).c_str()), request,
            QFile::decodeName((ec ? treeDir : canonical).c_str()), {30s, 60s});
        if (claim.outcome == TreeFolderClaim::Answered)
            return print(
                {claim.reply.status, claim.reply.out.toStdString(), claim.reply.err.toStdString()});
        if (claim.outcome == TreeFolderClaim::Failed)
            return print(failed(claim.error.toStdString()));
    }
    return print(exporting ? exportTree(treeDir, commandLine.bookmarkFile)
                           : importIntoTree(treeDir, commandLine.bookmarkFile));
}
