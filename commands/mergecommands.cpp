// Another tree folder merged into the tree, asked for by `linvara --merge`.
#include "app/mergecli.h"
#include "app/wn_linvara.h"
#include "tree/treesync.h"

namespace fs = std::filesystem;

TreeFolderReply TFM_Main::mergeForCommandLine(const TreeFolderRequest& request)
{
    std::optional<fs::path> base;
    if (!request.base.isEmpty())
        base = fs::path(request.base.toStdString());
    const FolderMerge merge = mergeTreeFolder(Tree, fs::path(request.file.toStdString()), base);
    const BookmarkOutcome outcome = mergeOutcome(merge, request.shownAs.toStdString());
    TreeFolderReply reply;
    reply.status = outcome.status;
    reply.out = QByteArray::fromStdString(outcome.out);
    reply.err = QByteArray::fromStdString(outcome.err);
    return reply;
}
