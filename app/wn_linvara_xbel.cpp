// The tree kept in step with the XBEL file of a bookmark-sync browser
// extension: the file is watched, its changes merged in as one undo step,
// the tree's changes written out shortly after the last one. The session's
// rules (when, against which base) are XbelFollow's; here are the timers,
// the watcher and the texts.
#include "app/wn_linvara.h"

#include "platform/folderwatcher.h"
#include "platform/modals.h"
#include "platform/tnewoutline.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QThread>
#include <QTime>
#include <QTimer>

#include <chrono>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const SyncStepName = "Sync with bookmark file";

QString nameOf(const fs::path& file)
{
    return QFile::decodeName(file.filename().c_str());
}

// What a sync did, for the address line; empty when it did nothing.
QString syncText(const XbelFileSync& sync, const fs::path& file)
{
    QString text;
    if (sync.treeChanged && sync.fileWritten)
        text = QStringLiteral("The changes in %1 came into the tree, and the tree's went out "
                              "to it");
    else if (sync.treeChanged)
        text = QStringLiteral("The changes in %1 came into the tree");
    else if (sync.fileWritten)
        text = QStringLiteral("The tree's changes went out to %1");
    else
        return {};
    text = text.arg(nameOf(file));
    if (sync.newIds > 0)
        text += sync.newIds == 1 ? QStringLiteral(" (1 new entry)")
                                 : QStringLiteral(" (%1 new entries)").arg(sync.newIds);
    if (!sync.conflicts.empty())
        text += QStringLiteral("; %1 changed on both sides, both versions kept")
                    .arg(sync.conflicts.size() == 1
                             ? QStringLiteral("1 entry")
                             : QStringLiteral("%1 entries").arg(sync.conflicts.size()));
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + text + u'.';
}

} // namespace

void TFM_Main::MenuItem26OnClick()
{
    QFileDialog dialog(this, QStringLiteral("Sync with a bookmark file"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // A file not there yet is made by the first sync.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({QStringLiteral("XBEL (*.xbel)"), QStringLiteral("All files (*)")});
    dialog.selectFile(QString::fromLatin1(XbelSyncDefaultName));
    if (m_modals.exec(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    fs::path file = QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
    std::error_code ec;
    if (fs::is_directory(file, ec))
        file /= XbelSyncDefaultName;
    const bool followed = followingXbel(file);
    const XbelFileSync sync = followXbel(file);
    if (sync.outcome == XbelFileSync::Failed) {
        // A file that cannot be read is not followed; one followed already
        // may be between two writes, and is tried again at its next change.
        if (!followed)
            stopFollowingXbel(true);
        m_modals.error(this, QStringLiteral("Cannot sync with %1.").arg(nameOf(file)),
                       fromStd(sync.message));
    }
}

void TFM_Main::MenuItem27OnClick()
{
    stopFollowingXbel(true);
}

TreeFolderReply TFM_Main::syncXbelForCommandLine(const TreeFolderRequest& request)
{
    const fs::path file = request.file.toStdString();
    const std::string shownAs = request.shownAs.toStdString();
    const bool followed = followingXbel(file);
    const XbelFileSync sync = followXbel(file);
    TreeFolderReply reply;
    if (sync.outcome == XbelFileSync::Synced) {
        std::string line = "Synced the tree in the window with " + shownAs + ": the file ";
        line += sync.fileWritten ? "written" : "unchanged";
        if (sync.newIds > 0)
            line += ", with " + std::to_string(sync.newIds) +
                    (sync.newIds == 1 ? " new entry" : " new entries");
        line += sync.treeChanged ? "; the tree changed (not yet saved)" : "; the tree unchanged";
        line += "; the window follows the file from now on\n";
        reply.out = QByteArray::fromStdString(line);
        return reply;
    }
    reply.status = 1;
    std::string message = "linvara: " + sync.message;
    if (sync.outcome == XbelFileSync::Locked)
        message += "; the window syncs once the lock is gone";
    else if (!followed)
        stopFollowingXbel(true);
    reply.err = QByteArray::fromStdString(message + '\n');
    return reply;
}

bool TFM_Main::followingXbel(const fs::path& file) const
{
    return m_xbel.following() && m_xbel.file() == xbelFileKey(file);
}

XbelFileSync TFM_Main::followXbel(const fs::path& file)
{
    const fs::path key = xbelFileKey(file);
    const fs::path& stateDir = Session.stateDir();
    if (m_xbel.file() != key) {
        std::optional<XbelTree> base;
        if (!stateDir.empty()) {
            base = readXbelBase(stateDir, m_treeDir, key);
            try {
                recordXbelFile(stateDir, m_treeDir, key);
            } catch (const std::exception&) {
                // Followed until the window closes; the next start does not.
            }
        }
        startFollowingXbel(key, std::move(base));
    }
    return syncXbelNow();
}

void TFM_Main::startFollowingXbel(const fs::path& file, std::optional<XbelTree> base)
{
    m_xbel.follow(file, std::move(base), XbelFollow::Clock::now());
    delete m_xbelWatcher;
    m_xbelWatcher =
        new TFolderWatcher(QFile::decodeName(file.parent_path().c_str()), {nameOf(file)}, this);
    m_xbelWatcher->setQuietPeriod(500);
    m_xbelWatcher->OnSettled = [this] {
        m_xbel.fileChanged(XbelFollow::Clock::now());
        scheduleXbelSync();
    };
    // A watch misses some writes (into a file renamed over the one watched,
    // on some network and FUSE folders): the file's identity is looked at
    // every second as well.
    m_xbelSeen = fileIdentity(file);
    m_xbelPoll->start();
    MenuItem27->setEnabled(true);
}

void TFM_Main::lookAtXbelFile()
{
    const FileIdentity now = fileIdentity(m_xbel.file());
    if (now == m_xbelSeen)
        return;
    m_xbelSeen = now;
    m_xbel.fileChanged(XbelFollow::Clock::now());
    scheduleXbelSync();
}

void TFM_Main::stopFollowingXbel(bool forget)
{
    if (!m_xbel.following())
        return;
    const fs::path file = m_xbel.file();
    m_xbel.stop();
    delete m_xbelWatcher;
    m_xbelWatcher = nullptr;
    m_xbelTimer->stop();
    m_xbelPoll->stop();
    MenuItem27->setEnabled(false);
    if (!forget)
        return;
    if (!Session.stateDir().empty())
        forgetXbelFile(Session.stateDir(), m_treeDir);
    showSharingStatus(QStringLiteral("The tree is no longer synced with %1.").arg(nameOf(file)));
}

void TFM_Main::followRememberedXbel()
{
    if (m_xbel.following() || Session.stateDir().empty())
        return;
    const std::optional<fs::path> file = syncedXbelFile(Session.stateDir(), m_treeDir);
    if (!file)
        return;
    startFollowingXbel(*file, readXbelBase(Session.stateDir(), m_treeDir, *file));
    // After the start's boxes: the timer finds them open and waits.
    scheduleXbelSync();
}

XbelFileSync TFM_Main::syncXbelNow()
{
    const fs::path file = m_xbel.file();
    XbelFileSync sync;
    m_xbelSyncing = true;
    try {
        sync = syncXbelFileOnce(
            Tree, file, file.string(),
            [this](std::string_view, const XbelTree&) { return m_xbel.base(); }, 0ms, SyncStepName);
    } catch (...) {
        m_xbelSyncing = false;
        m_xbel.failed();
        throw;
    }
    m_xbelSyncing = false;
    m_xbelSeen = fileIdentity(file);
    switch (sync.outcome) {
    case XbelFileSync::Synced: {
        m_xbel.synced(std::move(sync.synced), std::move(sync.syncedBytes), !Session.modified());
        keepXbelBase();
        if (sync.treeChanged)
            MainOutline->syncExpansion();
        const QString text = syncText(sync, file);
        if (!text.isEmpty())
            showSharingStatus(text);
        break;
    }
    case XbelFileSync::Locked:
        m_xbel.locked(XbelFollow::Clock::now());
        showSharingStatus(fromStd(sync.message));
        break;
    case XbelFileSync::Failed:
        m_xbel.failed();
        showSharingStatus(fromStd(sync.message));
        break;
    }
    scheduleXbelSync();
    return sync;
}

void TFM_Main::keepXbelBase()
{
    const std::string* bytes = m_xbel.baseToKeep();
    if (!bytes || Session.stateDir().empty())
        return;
    try {
        ::keepXbelBase(Session.stateDir(), m_treeDir, m_xbel.file(), bytes);
        m_xbel.keptBase();
    } catch (const std::exception&) {
        // Tried again after the next sync or save; meanwhile the next start
        // merges against the older base, which loses nothing.
    }
}

void TFM_Main::scheduleXbelSync()
{
    const std::optional<XbelFollow::Clock::time_point> due = m_xbel.due();
    if (!due) {
        m_xbelTimer->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - XbelFollow::Clock::now());
    m_xbelTimer->start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

void TFM_Main::xbelSyncDue()
{
    if (!m_xbel.following() || Session.ended())
        return;
    // A command waiting on its dialog holds an index into the tree, and a
    // tree being read or saved is not to be changed: looked at again shortly.
    if (!treeRead() || m_saveWaiting || QApplication::activeModalWidget() ||
        QThread::currentThread()->loopLevel() > 1) {
        m_xbelTimer->start(500);
        return;
    }
    m_modals.guard(this, [this] { syncXbelNow(); });
}

void TFM_Main::xbelTreeChanged()
{
    if (m_xbelSyncing || !m_xbel.following())
        return;
    m_xbel.treeChanged(XbelFollow::Clock::now());
    scheduleXbelSync();
}

void TFM_Main::xbelTreeSaved()
{
    m_xbel.treeSaved();
    keepXbelBase();
}

void TFM_Main::syncXbelBeforeClosing()
{
    // What the tree changed last goes out, unless the close threw it away.
    if (m_xbel.following() && m_xbel.due() && !modified() && treeRead())
        m_modals.guard(this, [this] { syncXbelNow(); });
    if (m_xbelTimer)
        m_xbelTimer->stop();
}
