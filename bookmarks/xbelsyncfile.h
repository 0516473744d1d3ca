#pragma once

#include "tree/xbelsync.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class LinkTree;

// The XBEL file a bookmark-sync browser extension (Floccus) keeps in a synced
// folder, read and written as the extension does, and one sync of the link
// tree with it.

// The extension refuses a file without this declaration, exactly so.
inline constexpr std::string_view XbelSyncDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The file's default name in the extension's settings.
inline constexpr const char* XbelSyncDefaultName = "bookmarks.xbel";
// A lock the extension holds beside the file while it syncs counts for this
// long after its last refresh.
inline constexpr std::chrono::minutes XbelLockLifetime{15};

// Reads the file's items with their ids and its highest id. Raises
// EBookmarkError with the reason (not naming the file) for a file the
// extension would not read either, and XbelEncrypted for a file encrypted
// with the extension's passphrase.
XbelTree readXbelSyncFile(std::string_view bytes);
std::string writeXbelSyncFile(const XbelTree& file);

class XbelEncrypted : public std::runtime_error
{
public:
    XbelEncrypted() : std::runtime_error("encrypted with a passphrase") {}
};

// Beside the journal of the tree folder in the state folder:
// "<treeFolderKey>.xbel-base", the file as the last sync left it, and
// "<treeFolderKey>.xbel-file", which file that was (its absolute path).
std::filesystem::path xbelBasePath(const std::filesystem::path& stateDir,
                                   const std::filesystem::path& treeDir);
std::filesystem::path xbelRecordPath(const std::filesystem::path& stateDir,
                                     const std::filesystem::path& treeDir);
// The file the tree folder was last synced with, if any.
std::optional<std::filesystem::path> syncedXbelFile(const std::filesystem::path& stateDir,
                                                    const std::filesystem::path& treeDir);

// "FILE.lock" beside the file, and whether the extension holds it now.
std::filesystem::path xbelLockPath(const std::filesystem::path& file);
bool xbelLockHeld(const std::filesystem::path& file);

struct XbelFileSync
{
    enum Outcome
    {
        Synced,
        Locked, // the extension holds the file: nothing was done, try later
        Failed, // nothing was done: `message` says why
    };
    Outcome outcome = Failed;
    std::string message;
    std::string warning; // synced, but something is to be told
    bool fileWritten = false;
    bool treeChanged = false;
    // The file as the sync left it (its bytes, as on disk): the base of the
    // next sync, and whether it differs from the last.
    XbelTree synced;
    std::string syncedBytes;
    bool baseChanged = false;
    int newIds = 0;
    std::vector<MergeConflict> conflicts;
};

// The base of a sync: given the file's bytes and items as read, the file as
// the last sync left it, or none for a first sync (a union).
using XbelBaseSource =
    std::function<std::optional<XbelTree>(std::string_view bytes, const XbelTree& now)>;

// One sync of `tree` with `file` (made when missing) against the base
// `baseOf` gives: waits up to `lockPatience` while the extension holds the
// file, reads it, merges, writes the file only when the tree brought changes
// (through a temporary file renamed over it) and changes the tree as one
// step named `stepName`. Neither the tree files nor the base are written;
// the result holds the next base.
XbelFileSync syncXbelFileOnce(LinkTree& tree, const std::filesystem::path& file,
                              const std::string& shownAs, const XbelBaseSource& baseOf,
                              std::chrono::milliseconds lockPatience, const std::string& stepName);

// The file's name as the state folder records it: absolute, links resolved.
std::filesystem::path xbelFileKey(const std::filesystem::path& file);
// Records `file` as the one the tree folder syncs with; the base of another
// file goes. Raises on a failure to write.
void recordXbelFile(const std::filesystem::path& stateDir, const std::filesystem::path& treeDir,
                    const std::filesystem::path& file);
// Keeps `bytes` (when given) as the base of the tree folder's syncs with
// `file`, and records the file. Raises on a failure to write.
void keepXbelBase(const std::filesystem::path& stateDir, const std::filesystem::path& treeDir,
                  const std::filesystem::path& file, const std::string* bytes);
// The base kept for the tree folder's syncs with `file`; none when the
// folder was last synced with another file or the base cannot be read.
std::optional<XbelTree> readXbelBase(const std::filesystem::path& stateDir,
                                     const std::filesystem::path& treeDir,
                                     const std::filesystem::path& file);
// The tree folder follows no file any more: the record and the base go.
void forgetXbelFile(const std::filesystem::path& stateDir, const std::filesystem::path& treeDir);

// Syncs `tree` with `file` (made when missing): waits up to `lockPatience`
// while the extension holds the file, reads it, merges both sides with the
// base of the last sync, writes the file only when the tree brought changes
// (through a temporary file renamed over it) and changes the tree as one
// step. `saveTree` then keeps the changed tree; the base of the next sync is
// written only once it has. Files that change under the sync, a lock taken
// meanwhile and a save that fails leave the base as it was, so the next sync
// finds every change again. `shownAs` names the file in the messages.
XbelFileSync syncXbelFile(LinkTree& tree, const std::filesystem::path& file,
                          const std::string& shownAs, const std::filesystem::path& stateDir,
                          const std::filesystem::path& treeDir,
                          std::chrono::milliseconds lockPatience,
                          const std::function<void()>& saveTree);
