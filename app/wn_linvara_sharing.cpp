// Other writers of the tree folder: a sync tool, a script, another machine.
// What they wrote is read again or merged, never written over.
#include "app/wn_linvara.h"

#include "platform/folderwatcher.h"
#include "platform/modals.h"
#include "platform/tnewoutline.h"
#include "tree/journal.h"
#include "tree/merge.h"
#include "tree/treefiles.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QLineEdit>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <set>

namespace fs = std::filesystem;

namespace {

QString fileName(const fs::path& path)
{
    return fromStd(path.filename().string());
}

// Which entries are open and which is selected, by their paths of names, so
// that they can be found again in a tree read anew.
struct ViewState
{
    std::set<std::string> expanded;
    std::string selected;
    bool hasSelection = false;
};

ViewState viewStateOf(const Outline& main)
{
    ViewState state;
    for (int i = 1; i <= main.count(); ++i) {
        const TNewOutlineNode* node = main.nodeAt(i);
        if (node->isExpanded() && node->hasChildren())
            state.expanded.insert(main.fullPath(node));
    }
    if (main.selectedNode()) {
        state.selected = main.fullPath(main.selectedNode());
        state.hasSelection = true;
    }
    return state;
}

QString conflictList(const std::vector<MergeConflict>& conflicts)
{
    QStringList lines;
    for (const MergeConflict& c : conflicts)
        lines << QStringLiteral("- ") + fromStd(describeConflict(c));
    return lines.join(u'\n');
}

} // namespace

fs::path TFM_Main::mergeBase() const
{
    return m_journalDir.empty() ? fs::path() : mergeBaseDir(m_journalDir, m_treeDir);
}

fs::path TFM_Main::journalBase() const
{
    if (m_journalDir.empty())
        return {};
    fs::path path = journalPath(m_journalDir, m_treeDir);
    path.replace_extension(".journalbase");
    return path;
}

void TFM_Main::dropJournalBase()
{
    std::error_code ec;
    if (!journalBase().empty())
        fs::remove_all(journalBase(), ec);
}

void TFM_Main::rememberTreeFiles(const TreeFilesIdentity& identity)
{
    m_readIdentity = identity;
    const fs::path base = mergeBase();
    if (base.empty())
        return;
    try {
        keepMergeBase(base, m_treeDir, identity);
    } catch (const std::exception&) {
        // Without a base, the next merge keeps both sides whole.
        dropMergeBase(base);
    }
}

void TFM_Main::watchTreeFolder()
{
    if (m_folderWatcher)
        return;
    m_folderWatcher = new TFolderWatcher(
        fromStd(m_treeDir.string()),
        {QString::fromLatin1(NameTreeFile), QString::fromLatin1(UrlTreeFile)}, this);
    m_folderWatcher->OnSettled = [this] {
        // A command waiting on its dialog holds an index into the tree: the
        // change is taken in once the dialog is closed.
        if (QApplication::activeModalWidget()) {
            QTimer::singleShot(500, this, [this] { m_folderWatcher->OnSettled(); });
            return;
        }
        m_modals.guard(this, [this] { TreeFolderOnChange(); });
    };
}

void TFM_Main::showSharingStatus(const QString& text)
{
    m_sharingStatus = text;
    EDT_HTTP->setText(text);
    EDT_HTTP->setCursorPosition(0);
    EDT_HTTP->setToolTip(text);
}

void TFM_Main::TreeFolderOnChange()
{
    // A box of a merge is open: its folder watcher calls again once it is answered.
    if (m_takingIn)
        return;
    m_takingIn = true;
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_takingIn};

    QStringList said;
    const TreeFilesIdentity now = treeFilesIdentity(m_treeDir);
    // A file missing is a sync tool between its delete and its rename: the
    // folder changes again when the new file arrives.
    if (now != m_readIdentity && now.names.exists && now.urls.exists) {
        const fs::path names = m_treeDir / NameTreeFile;
        const fs::path urls = m_treeDir / UrlTreeFile;
        // Nothing unsaved: the files are read as at start, into a tree of
        // their own that takes the window's place when they read whole.
        auto fresh = std::make_unique<LinkTree>();
        TreePairRead files;
        if (!modified()) {
            const TreeLoad load = fresh->load(names, urls);
            files.complete = !load.failed() && load.shapeDifference.empty();
            files.error = !load.names.complete  ? load.names.error
                          : !load.urls.complete ? load.urls.error
                                                : load.shapeDifference;
        } else {
            files = readTreePair(names, urls);
        }
        if (treeFilesIdentity(m_treeDir) != now)
            return; // changed while read: the watcher calls again
        if (files.complete) {
            said << takeInTreeFiles(files, *fresh, now);
        } else {
            QStringList kept;
            for (const char* name : {NameTreeFile, UrlTreeFile}) {
                try {
                    kept << fileName(keepDamagedFile(m_treeDir / name, std::time(nullptr)));
                } catch (const std::exception& e) {
                    kept << QStringLiteral("%1 not kept (%2)")
                                .arg(QString::fromLatin1(name), fromStd(e.what()));
                }
            }
            // The next save replaces them: what they hold is kept aside.
            m_readIdentity = now;
            said << QStringLiteral("The tree files were changed by another program but cannot "
                                   "be read completely (%1); they were kept as %2, and the tree "
                                   "in this window stays as it is.")
                        .arg(fromStd(files.error), kept.join(QStringLiteral(" and ")));
        }
    }
    const QString copies = mergeConflictCopiesFound(false);
    if (!copies.isEmpty())
        said << copies;
    if (!said.isEmpty())
        showSharingStatus(said.join(u' '));
}

QString TFM_Main::takeInTreeFiles(const TreePairRead& files, LinkTree& fresh,
                                  const TreeFilesIdentity& identity)
{
    const ViewState view = viewStateOf(Tree.mainOutline());
    QString text;
    std::vector<MergeConflict> conflicts;
    if (!modified()) {
        // Nothing of this window's is unsaved: the files' tree is taken as
        // it is, and the session starts anew on it.
        Tree.takeTree(fresh);
        restartJournal();
        text = QStringLiteral("The tree files were changed by another program at %1; the tree "
                              "has been read again.");
    } else {
        std::optional<TreeEntries> base;
        if (!mergeBase().empty())
            base = readMergeBase(mergeBase());
        const TreeEntries ours = treeEntries(Tree);
        MergeResult merge = mergeTrees(base, ours, files.entries);
        replaceTree(Tree, merge.entries, "Merge", &ours);
        // The base moves on to these files; the journal still replays on
        // the tree it began on, which is kept for it.
        std::error_code ec;
        if (!mergeBase().empty() && !fs::exists(journalBase(), ec))
            fs::rename(mergeBase(), journalBase(), ec);
        conflicts = std::move(merge.conflicts);
        text = QStringLiteral("The tree files were changed by another program at %1; their "
                              "changes have been merged with the changes not yet saved here "
                              "(Undo takes the merge back).");
    }
    rememberTreeFiles(identity);

    // The same entries open and selected as before, where they still exist.
    Outline& main = Tree.mainOutline();
    int selected = 0;
    for (int i = 1; i <= main.count(); ++i) {
        TNewOutlineNode* node = main.nodeAt(i);
        const bool isSelected =
            view.hasSelection && selected == 0 && main.fullPath(node) == view.selected;
        if (isSelected)
            selected = i;
        if (node->hasChildren() && !node->isExpanded() &&
            view.expanded.contains(main.fullPath(node)))
            main.expand(node);
    }
    if (selected > 0) {
        main.selectIndex(selected);
        Tree.followSelection(selected);
    }
    MainOutline->syncExpansion();
    updateUndoItems();

    text = text.arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    if (!conflicts.empty()) {
        m_modals.information(
            this, QStringLiteral("Warning"),
            QStringLiteral("The tree files were changed by another program while this window "
                           "had changes not yet saved. Both changed the same entries; both "
                           "versions are kept side by side:\n\n%1")
                .arg(conflictList(conflicts)));
        text += QStringLiteral(" Entries changed on both sides: %1; both versions are kept.")
                    .arg(conflicts.size());
    }
    return text;
}

QString TFM_Main::mergeConflictCopiesFound(bool startUp)
{
    ConflictCopies copies = findConflictCopies(m_treeDir);
    // Copies merged already wait for the next save to be removed.
    std::erase_if(copies.pairs, [this](const ConflictCopy& c) {
        return std::any_of(m_mergedCopies.begin(), m_mergedCopies.end(),
                           [&](const ConflictCopy& m) { return m.names == c.names; });
    });
    if (copies.pairs.empty() && copies.lone.empty())
        return {};
    const bool wasModified = modified();
    CopiesMerge merge =
        mergeConflictCopies(copies.pairs.empty() ? TreeEntries() : treeEntries(Tree), copies);
    QStringList said;
    if (!merge.merged.empty()) {
        replaceTree(Tree, merge.entries, "Merge conflict copies");
        updateUndoItems();
        QStringList names;
        for (const ConflictCopy& c : merge.merged)
            names << QStringLiteral("%1 and %2 (%3)")
                         .arg(fileName(c.names), fileName(c.urls), fromStd(c.tool));
        m_mergedCopies.insert(m_mergedCopies.end(), merge.merged.begin(), merge.merged.end());
        QString saved;
        if (!wasModified && !startUp) {
            // Nothing else unsaved: the merged tree is saved at once, so the
            // other machines get it and the copies can go.
            try {
                takeInChangesBeforeSave();
                Tree.save(m_treeDir);
                Tree.markSaved();
                Tree.forgetHistory();
                restartJournal();
                saved = QStringLiteral(" and saved; ") + afterTreeSaved();
            } catch (const std::exception& e) {
                saved = QStringLiteral("; the tree could not be saved (%1), the copies are "
                                       "removed when it is.")
                            .arg(fromStd(e.what()));
            }
        } else {
            saved = QStringLiteral("; the copies are removed when the tree is saved.");
        }
        said << QStringLiteral("Conflict copies left by a sync tool were merged into the "
                               "tree: %1%2")
                    .arg(names.join(QStringLiteral(", ")), saved);
    }
    QStringList left;
    for (const auto& [file, why] : merge.left) {
        if (std::find(m_reportedCopies.begin(), m_reportedCopies.end(), file) !=
            m_reportedCopies.end())
            continue;
        m_reportedCopies.push_back(file);
        left << QStringLiteral("%1 (%2)").arg(fileName(file), fromStd(why));
    }
    if (!left.isEmpty())
        said << QStringLiteral("Conflict copies left in place: %1.")
                    .arg(left.join(QStringLiteral(", ")));
    return said.join(u' ');
}

void TFM_Main::takeInChangesBeforeSave()
{
    if (treeFilesIdentity(m_treeDir) == m_readIdentity)
        return;
    // Another program is writing them: wait until they are whole and quiet
    // for a moment (a sync tool renames the two files one after the other).
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    TreeFilesIdentity now = treeFilesIdentity(m_treeDir);
    for (;;) {
        QThread::msleep(250);
        const TreeFilesIdentity later = treeFilesIdentity(m_treeDir);
        if (later == now && (now.names.exists == now.urls.exists))
            break;
        now = later;
        if (Clock::now() > deadline)
            throw ETreeFileError("The tree files are being changed by another program; the "
                                 "tree was not saved. Try again in a moment.");
    }
    if (!now.names.exists && !now.urls.exists) {
        // Both gone: nothing to write over.
        m_readIdentity = now;
        return;
    }
    TreeFolderOnChange();
    if (treeFilesIdentity(m_treeDir) != m_readIdentity)
        throw ETreeFileError("The tree files were changed by another program and could not be "
                             "merged; the tree was not saved. Try again in a moment.");
}

QString TFM_Main::afterTreeSaved()
{
    rememberTreeFiles(treeFilesIdentity(m_treeDir));
    if (m_mergedCopies.empty())
        return {};
    const auto failed = removeConflictCopies(m_mergedCopies);
    m_mergedCopies.clear();
    if (failed.empty())
        return QStringLiteral("the conflict copies were removed.");
    QStringList names;
    for (const auto& [file, why] : failed)
        names << QStringLiteral("%1 (%2)").arg(fileName(file), fromStd(why));
    return QStringLiteral("these conflict copies could not be removed: %1.")
        .arg(names.join(QStringLiteral(", ")));
}

QString TFM_Main::mergeJournal(const JournalContents& contents, const fs::path& file)
{
    // The journal's changes apply to the tree it began on: the base kept
    // beside it, when that is still the same tree.
    if (mergeBase().empty())
        return {};
    const auto beganOn = [&contents](const fs::path& dir) {
        const TreeFileStamp names = stampOf(dir / NameTreeFile);
        const TreeFileStamp urls = stampOf(dir / UrlTreeFile);
        return names.exists && urls.exists && names.hash == contents.base.names.hash &&
               names.size == contents.base.names.size && urls.hash == contents.base.urls.hash &&
               urls.size == contents.base.urls.size;
    };
    fs::path baseDir;
    for (const fs::path& dir : {journalBase(), mergeBase()}) {
        if (beganOn(dir)) {
            baseDir = dir;
            break;
        }
    }
    if (baseDir.empty())
        return {};
    LinkTree before;
    if (before.load(baseDir / NameTreeFile, baseDir / UrlTreeFile).failed())
        return {};
    // The base of the merge is the tree last read: the files a merge in the
    // ended session took in, or else the tree the journal began on.
    std::optional<TreeEntries> base = readMergeBase(mergeBase());
    if (!base)
        base = treeEntries(before);
    const JournalReplay replay = replayJournal(before, contents);
    if (!replay.applied)
        return {};
    const MergeResult merge = mergeTrees(base, treeEntries(before), treeEntries(Tree));

    // The old journal stays aside until the new one holds the merge.
    const fs::path aside = keepJournalAside(file, std::time(nullptr));
    m_journal = std::make_unique<Journal>(file, journalBaseOf(m_treeDir));
    replaceTree(Tree, merge.entries, "Merge");
    if (replay.browser)
        showBrowserChoice(*replay.browser);
    m_journal->flush();
    std::error_code ec;
    fs::remove(aside, ec);
    dropJournalBase();
    updateUndoItems();

    const auto when = [](std::int64_t seconds) {
        return QDateTime::fromSecsSinceEpoch(seconds).toString(
            QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    QString text = QStringLiteral("Linvara ended without saving the tree, and the tree files in "
                                  "%1 have changed since. The %2 changes made since %3 have "
                                  "been merged with them from %4. They are not saved yet: Exit "
                                  "saves them, and Undo takes the merge back.")
                       .arg(fromStd(contents.base.treeDir))
                       .arg(replay.steps)
                       .arg(when(contents.started), fromStd(file.string()));
    if (!merge.conflicts.empty())
        text += QStringLiteral("\n\nBoth changed the same entries; both versions are kept side "
                               "by side:\n\n") +
                conflictList(merge.conflicts);
    return text;
}
