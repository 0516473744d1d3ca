#pragma once

#include "tree/linktree.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The journal of a session: every change of the tree, appended as it is made,
// so that a session that never reached its save (a crash, a signal, a lost
// display) can be brought back at the next start. It lives in the user's
// state folder, never beside the tree files: that folder is often synced to
// other machines, and one machine's unsaved session must not follow it there.
//
// The file is "LINVARA JOURNAL 1\n" and then records, each its payload's
// length and CRC-32 (4 bytes each, little-endian) and the payload. The first
// record names the tree folder and the tree files it builds on; the others
// are steps done, undone and redone, and browser choices. A reader takes
// every whole record up to the first that is cut off or damaged.

class EJournalError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The tree a journal's changes apply to.
struct JournalBase
{
    std::string treeDir; // canonical path
    TreeFileStamp names;
    TreeFileStamp urls;

    bool operator==(const JournalBase&) const = default;
};

// The stamps of the tree files in `treeDir` as they are now.
JournalBase journalBaseOf(const std::filesystem::path& treeDir);
// The same with the stamps already known (of the bytes a load or save went through).
JournalBase journalBaseOf(const std::filesystem::path& treeDir, const TreeFileStamp& names,
                          const TreeFileStamp& urls);
TreeFileStamp stampOf(const std::filesystem::path& file);

// The name of a tree folder in the user's state and runtime folders, made
// from its canonical path: "<folder name>-<16 hex digits>".
std::string treeFolderKey(const std::filesystem::path& treeDir);

// Where the journal of a tree folder is kept: "<treeFolderKey>.journal" in
// `stateDir`.
std::filesystem::path journalPath(const std::filesystem::path& stateDir,
                                  const std::filesystem::path& treeDir);

struct JournalRecord
{
    enum Kind : std::uint8_t
    {
        Step = 'S',
        Undo = 'U',
        Redo = 'R',
        Browser = 'B',
    };
    Kind kind = Step;
    TreeStep step;       // Step
    std::string browser; // Browser: the web viewer program chosen

    bool operator==(const JournalRecord&) const = default;
};

struct JournalContents
{
    JournalBase base;
    std::int64_t started = 0; // when the first change was made, seconds since 1970
    std::vector<JournalRecord> records;
    std::uint64_t wholeBytes = 0; // up to the end of the last whole record
    bool cutOff = false;          // bytes follow that make no whole record
};

// Reads a journal; raises EJournalError when it cannot be read or its head
// is not whole.
JournalContents readJournal(const std::filesystem::path& file);

// What replayJournal did.
struct JournalReplay
{
    bool applied = false;
    std::size_t steps = 0; // records of steps done, undone or redone
    std::optional<std::string> browser;
    std::string error; // why it could not be applied
};

// Does the journal's records to the tree, which must be the tree its base
// names, freshly loaded. When a record cannot be done, everything done is
// taken back and the history forgotten: the tree is as loaded.
JournalReplay replayJournal(LinkTree& tree, const JournalContents& contents);

// Keeps a journal that is not to be applied under "<name>.damaged-YYYYMMDD-
// HHMMSS" beside itself, and returns that path; raises EJournalError.
std::filesystem::path keepJournalAside(const std::filesystem::path& file, std::time_t when);

// The journal being written. Records are written as the changes are made
// (so a crash of the program loses none) and a thread of its own flushes
// them to disk within moments (so a crash of the machine loses none that is
// a second old). The file is made at the first change.
class Journal : public TreeHistoryListener
{
public:
    Journal(std::filesystem::path file, JournalBase base);
    // Goes on writing a journal that was read back and replayed, after its
    // last whole record.
    Journal(std::filesystem::path file, const JournalContents& contents);
    ~Journal() override;
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void stepDone(const TreeStep& step) override;
    void stepUndone() override;
    void stepRedone() override;
    void browserChosen(const std::string& program);

    // Puts what was written on disk now.
    void flush();
    // Removes the file: the session ended by the user's choice.
    void discard();

    const std::filesystem::path& file() const { return m_file; }
    // Why the last record could not be written; empty while all is well.
    // After a failure nothing more is written, so the file keeps a whole
    // prefix of the session.
    const std::string& error() const { return m_error; }
    std::uint64_t bytesWritten() const { return m_size; }

private:
    void append(const std::string& payload);
    bool open();
    void close();
    void syncLoop();

    std::filesystem::path m_file;
    JournalBase m_base;
    std::int64_t m_started = 0;
    int m_fd = -1;
    std::uint64_t m_size = 0;
    std::uint64_t m_resumeAt = 0; // a journal read back: its whole records end here
    std::string m_error;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_dirty = false;
    bool m_syncFolder = false;
    bool m_stop = false;
    std::thread m_syncer;
};
