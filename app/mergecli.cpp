#include "app/mergecli.h"

#include "app/commandline.h"
#include "platform/treefolderowner.h"
#include "tree/linktree.h"
#include "tree/treesync.h"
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

int print(const BookmarkOutcome& outcome)
{
    std::fputs(outcome.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.status;
}

QByteArray absoluteName(const fs::path& dir)
{
    std::error_code ec;
    return QFile::encodeName(QString::fromStdString(fs::absolute(dir, ec).string()));
}

BookmarkOutcome mergeIntoTree(const fs::path& treeDir, const fs::path& otherDir,
                              const std::optional<fs::path>& baseDir)
{
    LinkTree tree;
    if (!loadTree(tree, treeDir, true))
        return {1, {}, {}}; // loadTree printed why
    const FolderMerge merge = mergeTreeFolder(tree, otherDir, baseDir);
    BookmarkOutcome outcome = mergeOutcome(merge, otherDir.string());
    if (outcome.status == 0 && merge.changed) {
        try {
            tree.save(treeDir);
        } catch (const std::exception& e) {
            return failed(e.what());
        }
    }
    return outcome;
}

} // namespace

BookmarkOutcome mergeOutcome(const FolderMerge& merge, const std::string& shownAs)
{
    if (!merge.error.empty())
        return failed(merge.error);
    BookmarkOutcome outcome;
    outcome.out = merge.changed ? "Merged " + shownAs + " into the tree"
                                : "The tree holds all of " + shownAs + " already";
    const std::size_t conflicts = merge.conflicts.size();
    if (conflicts > 0)
        outcome.out += conflicts == 1 ? ", with 1 conflict"
                                      : ", with " + std::to_string(conflicts) + " conflicts";
    outcome.out += "\n";
    for (const MergeConflict& conflict : merge.conflicts)
        outcome.err += "linvara: conflict: " + describeConflict(conflict) + "\n";
    return outcome;
}

int runMergeCommand(const CommandLine& commandLine)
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

    // A window that has the tree open merges: it would save over a merge
    // made beside it.
    const fs::path runDir = runtimeDir(folders);
    QLockFile lock(QFile::decodeName(treeLockPath(runDir, treeDir).c_str()));
    bool canLock = true;
    try {
        createUserFolder(runDir);
    } catch (const std::exception&) {
        canLock = false;
    }
    if (canLock) {
        TreeFolderRequest request;
        request.verb = TreeFolderRequest::Verb::Merge;
        request.file = absoluteName(commandLine.mergeDir);
        request.shownAs = QByteArray::fromStdString(commandLine.mergeDir.string());
        if (commandLine.mergeBase)
            request.base = absoluteName(*commandLine.mergeBase);
        std::error_code ec;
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
    return print(mergeIntoTree(treeDir, commandLine.mergeDir, commandLine.mergeBase));
}
