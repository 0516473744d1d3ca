#pragma once

#include "tree/xbelsync.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

// When an open tree is synced with the XBEL file it follows, and what the
// base of that sync is. Whoever shows the tree watches the file and the tree,
// tells this of every change and syncs when it is due; nothing here waits.
//
// The base is the file as the last sync left it, kept here. The one kept in
// the state folder must follow the saved tree files instead: a sync takes
// the file's changes into the tree, and when those are not saved (a crash
// leaves them to the journal, a close answered No throws them away), the
// next start must find them again as the file's changes. Were the newer base
// on disk while the tree files lack its changes, they would read as the
// tree's removals and go from every browser. So the base goes to the state
// folder only once the tree files hold what it holds: at once after a sync
// when nothing is unsaved, otherwise with the next save of the tree.
class XbelFollow
{
public:
    using Clock = std::chrono::steady_clock;

    // A change of the tree goes to the file this long after the last one, so
    // that typing a name is one write (each makes every browser sync again).
    static constexpr std::chrono::milliseconds TreeQuiet{1000};
    // While the extension holds the file, the sync is tried again this often.
    static constexpr std::chrono::milliseconds LockRetry{2000};

    // Follows `file` from the base kept for it (none: the first sync unites).
    // A sync is due at once.
    void follow(std::filesystem::path file, std::optional<XbelTree> base, Clock::time_point now);
    void stop();
    bool following() const { return !m_file.empty(); }
    const std::filesystem::path& file() const { return m_file; }
    const std::optional<XbelTree>& base() const { return m_base; }

    // The tree was changed, not by a sync: a sync is due after TreeQuiet.
    void treeChanged(Clock::time_point now);
    // The file was changed by someone: a sync is due now.
    void fileChanged(Clock::time_point now);
    // When the next sync is due; none while nothing is to be synced.
    std::optional<Clock::time_point> due() const { return m_due; }

    // Outcomes of a sync. Synced: `file` and `bytes` are the file as it now
    // is; `treeSaved` says the tree files hold the tree as it now is.
    void synced(XbelTree file, std::string bytes, bool treeSaved);
    // The extension holds the file: tried again after LockRetry.
    void locked(Clock::time_point now);
    // Nothing was done (a file that cannot be read): the next change of the
    // file or the tree tries again.
    void failed();
    // The tree files were saved: they hold the last sync's changes.
    void treeSaved();

    // The base that the state folder is to keep now, once; null when it
    // keeps the right one. Call keptBase once it is written.
    const std::string* baseToKeep() const;
    void keptBase() { m_baseBehind = false; }

private:
    std::filesystem::path m_file;
    std::optional<XbelTree> m_base;
    std::string m_baseBytes;
    bool m_baseBehind = false;   // the state folder's base is older than m_base
    bool m_treeHoldsBase = true; // the tree files hold m_base's changes
    std::optional<Clock::time_point> m_due;
};
