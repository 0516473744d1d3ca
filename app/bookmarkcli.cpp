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

BookmarkOutcome commandFailed(const std::string& message)
{
    return {1, {}, "linvara: " + message + "\n"};
}

int printOutcome(const BookmarkOutcome& outcome)
{
    std::fputs(outcome.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.status;
}

fs::path commandTreeDir(const CommandLine& commandLine)
{
    return commandLine
        .places(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString(),
                UserFolders::fromEnvironment())
        .treeDir;
}

TreeFolderHold holdTreeFolder(const fs::path& treeDir, const TreeFolderRequest& request)
{
    TreeFolderHold hold;
    const fs::path runDir = runtimeDir(UserFolders::fromEnvironment());
    try {
        createUserFolder(runDir);
    } catch (const std::exception&) {
        return hold;
    }
    hold.lock =
        std::make_unique<QLockFile>(QFile::decodeName(treeLockPath(runDir, treeDir).c_str()));
    std::error_code ec;
    const fs::path canonical = fs::canonical(treeDir, ec);
    const TreeFolderClaim claim =
        claimTreeFolder(*hold.lock, QFile::decodeName(treeSocketPath(runDir, treeDir).c_str()),
                        request, QFile::decodeName((ec ? treeDir : canonical).c_str()), {30s, 60s});
    if (claim.outcome == TreeFolderClaim::Answered)
        hold.answered = {claim.reply.status, claim.reply.out.toStdString(),
                         claim.reply.err.toStdString()};
    else if (claim.outcome == TreeFolderClaim::Failed)
        hold.answered = commandFailed(claim.error.toStdString());
    return hold;
}

namespace {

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
        outcome = commandFailed("There is no complete tree in " + dir.string() + ": " +
                                (names ? UrlTreeFile : NameTreeFile) + " is missing");
        return false;
    }
    // A save cut off earlier is left to the program's start to finish or
    // undo; a tree it left incomplete is refused here.
    const TreeLoad load = tree.load(dir);
    if (load.failed()) {
        const bool namesFailed = !load.names.complete;
        outcome = commandFailed("Cannot read the tree in " + dir.string() + ": " +
                                (namesFailed ? NameTreeFile : UrlTreeFile) + ": " +
                                (namesFailed ? load.names.error : load.urls.error));
        return false;
    }
    if (!load.shapeDifference.empty()) {
        outcome = commandFailed("Cannot read the tree in " + dir.string() + ": " + NameTreeFile +
                                " and " + UrlTreeFile + " do not match: " + load.shapeDifference);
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

} // namespace

BookmarkOutcome exportBookmarkFile(const LinkTree& tree, const fs::path& file,
                                   const std::string& shownAs)
{
    try {
        exportTreeFile(file, tree.mainOutline(), tree.shadowOutline(), 0);
    } catch (const std::exception& e) {
        return commandFailed(e.what());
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
        return commandFailed(shownAs + ": " + e.what());
    } catch (const std::exception& e) {
        return commandFailed(e.what());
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
        return commandFailed(e.what());
    }
    return outcome;
}

int runBookmarkCommand(const CommandLine& commandLine)
{
    fs::path treeDir;
    try {
        treeDir = commandTreeDir(commandLine);
    } catch (const std::exception& e) {
        return printOutcome(commandFailed(e.what()));
    }
    const bool exporting = commandLine.bookmarks == CommandLine::Bookmarks::Export;
    TreeFolderRequest request;
    request.verb = exporting ? TreeFolderRequest::Verb::Export : TreeFolderRequest::Verb::Import;
    std::error_code ec;
    request.file = QFile::encodeName(
        QString::fromStdString(fs::absolute(commandLine.bookmarkFile, ec).string()));
    request.shownAs = QByteArray::fromStdString(commandLine.bookmarkFile.string());
    const TreeFolderHold hold = holdTreeFolder(treeDir, request);
    if (hold.answered)
        return printOutcome(*hold.answered);
    return printOutcome(exporting ? exportTree(treeDir, commandLine.bookmarkFile)
                                  : importIntoTree(treeDir, commandLine.bookmarkFile));
}
