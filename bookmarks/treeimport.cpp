// An import into the link tree: all of it, or nothing.
#include "bookmarks/exchange.h"

#include "tree/linktree.h"

ImportReport importBookmarks(LinkTree& tree, const Bookmark& root, const std::string& folderName,
                             const Progress& progress)
{
    // Entries go in at the same index of both outlines.
    if (!sameShape(tree.mainOutline(), tree.shadowOutline()))
        throw EBookmarkError(
            "The tree's name and address files do not match; nothing was imported");
    ImportPlan plan = planImport(root);
    if (plan.report.links == 0)
        throw EBookmarkError("There are no bookmarks to import");
    plan.report.folderName = cleanNodeText(folderName);

    const int top = tree.addLastChild(0, plan.report.folderName, plan.report.folderName);
    try {
        // Every entry goes after the last one in the tree's order, so each
        // insert is an append; parents[k] is the folder of entries at level k.
        std::vector<int> parents{top};
        const std::size_t total = plan.entries.size();
        for (std::size_t k = 0; k < total; ++k) {
            const ImportEntry& e = plan.entries[k];
            parents.resize(static_cast<std::size_t>(e.level) + 1);
            const int at = tree.addLastChild(parents.back(), e.name, e.stored);
            if (e.folder)
                parents.push_back(at);
            if (progress && (k + 1) % 1024 == 0 && !progress(k + 1, total))
                throw EBookmarkCancelled();
        }
    } catch (...) {
        tree.remove(top);
        throw;
    }
    return std::move(plan.report);
}
