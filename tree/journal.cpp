#include "tree/journal.h"

#include "tree/filedescriptor.h"
#include "tree/treefiles.h"
#include "tree/userfolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::string_view Magic = "LINVARA JOURNAL 1\n";
constexpr char HeadKind = 'H';
// A record larger than this is damage, not a change (an import of a million
// links stays far below it).
constexpr std::uint32_t MaxRecord = 1u << 30;

constexpr std::array<std::uint32_t, 256> crcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

std::uint32_t crc32(std::string_view bytes)
{
    static constexpr auto table = crcTable();
    std::uint32_t c = 0xFFFFFFFFu;
    for (const char b : bytes)
        c = table[(c ^ static_cast<unsigned char>(b)) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string systemError(const std::string& what, const fs::path& path, int error)
{
    return what + " " + path.string() + ": " + std::generic_category().message(error);
}

// Little-endian fields, appended to a payload.
class Writer
{
public:
    explicit Writer(char kind) { m_bytes.push_back(kind); }
    void u8(std::uint8_t v) { m_bytes.push_back(static_cast<char>(v)); }
    void u32(std::uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            m_bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    void u64(std::uint64_t v)
    {
        for (int k = 0; k < 8; ++k)
            m_bytes.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void str(std::string_view s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        m_bytes.append(s);
    }
    std::string take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

class Reader
{
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}
    bool atEnd() const { return m_pos == m_bytes.size(); }
    std::uint8_t u8() { return static_cast<std::uint8_t>(take(1)[0]); }
    std::uint32_t u32()
    {
        const std::string_view b = take(4);
        std::uint32_t v = 0;
        for (int k = 3; k >= 0; --k)
            v = (v << 8) | static_cast<unsigned char>(b[static_cast<std::size_t>(k)]);
        return v;
    }
    std::uint64_t u64()
    {
        const std::uint64_t low = u32();
        return low | (static_cast<std::uint64_t>(u32()) << 32);
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    std::string str() { return std::string(take(u32())); }
    // A count of items each at least `itemSize` bytes long, checked against
    // what is left, so damage cannot make a huge allocation.
    std::uint32_t count(std::size_t itemSize)
    {
        const std::uint32_t n = u32();
        if (n > (m_bytes.size() - m_pos) / itemSize)
            throw EJournalError("a count beyond the record");
        return n;
    }

private:
    std::string_view take(std::size_t n)
    {
        if (n > m_bytes.size() - m_pos)
            throw EJournalError("a record ends early");
        const std::string_view part = m_bytes.substr(m_pos, n);
        m_pos += n;
        return part;
    }
    std::string_view m_bytes;
    std::size_t m_pos = 0;
};

void writeStamp(Writer& w, const TreeFileStamp& s)
{
    w.u8(s.exists ? 1 : 0);
    w.u64(s.size);
    w.i64(s.modifiedNs);
    w.u64(s.hash);
}

TreeFileStamp readStamp(Reader& r)
{
    TreeFileStamp s;
    s.exists = r.u8() != 0;
    s.size = r.u64();
    s.modifiedNs = r.i64();
    s.hash = r.u64();
    return s;
}

std::string headPayload(const JournalBase& base, std::int64_t started)
{
    Writer w(HeadKind);
    w.str(base.treeDir);
    writeStamp(w, base.names);
    writeStamp(w, base.urls);
    w.i64(started);
    return w.take();
}

std::string stepPayload(const TreeStep& step)
{
    Writer w(JournalRecord::Step);
    w.str(step.label);
    w.u32(static_cast<std::uint32_t>(step.changes.size()));
    for (const TreeChange& c : step.changes) {
        w.u8(c.kind);
        w.i32(c.parent);
        w.i32(c.row);
        w.i32(c.index);
        w.u32(static_cast<std::uint32_t>(c.entries.size()));
        for (const TreeEntry& e : c.entries) {
            w.i32(e.depth);
            w.u8(e.expanded ? 1 : 0);
            w.str(e.name);
            w.str(e.stored);
        }
    }
    return w.take();
}

JournalRecord readRecord(std::string_view payload)
{
    Reader r(payload);
    JournalRecord record;
    record.kind = static_cast<JournalRecord::Kind>(r.u8());
    switch (record.kind) {
    case JournalRecord::Step: {
        record.step.label = r.str();
        const std::uint32_t changes = r.count(17);
        for (std::uint32_t k = 0; k < changes; ++k) {
            TreeChange c;
            const std::uint8_t kind = r.u8();
            if (kind < TreeChange::Insert || kind > TreeChange::Edit)
                throw EJournalError("an unknown change");
            c.kind = static_cast<TreeChange::Kind>(kind);
            c.parent = r.i32();
            c.row = r.i32();
            c.index = r.i32();
            const std::uint32_t entries = r.count(13);
            for (std::uint32_t e = 0; e < entries; ++e) {
                TreeEntry entry;
                entry.depth = r.i32();
                entry.expanded = r.u8() != 0;
                entry.name = r.str();
                entry.stored = r.str();
                c.entries.push_back(std::move(entry));
            }
            if (c.kind == TreeChange::Edit ? c.entries.size() != 2 : c.entries.empty())
                throw EJournalError("a change without its texts");
            record.step.changes.push_back(std::move(c));
        }
        break;
    }
    case JournalRecord::Undo:
    case JournalRecord::Redo:
        break;
    case JournalRecord::Browser:
        record.browser = r.str();
        break;
    default:
        throw EJournalError("an unknown record");
    }
    if (!r.atEnd())
        throw EJournalError("a record too long");
    return record;
}

std::string readWholeFile(const fs::path& file)
{
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw EJournalError(systemError("Cannot open", file, errno));
    std::string bytes;
    if (!readAll(fd.get(), bytes))
        throw EJournalError(systemError("Cannot read", file, errno));
    return bytes;
}

} // namespace

TreeFileStamp stampOf(const fs::path& file)
{
    TreeFileStamp stamp;
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    ByteHasher hasher;
    std::string block(1 << 16, '\0');
    for (;;) {
        const ssize_t got = ::read(fd.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        hasher.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    stamp.hash = hasher.value();
    return stamp;
}

JournalBase journalBaseOf(const fs::path& treeDir)
{
    return journalBaseOf(treeDir, stampOf(treeDir / NameTreeFile), stampOf(treeDir / UrlTreeFile));
}

JournalBase journalBaseOf(const fs::path& treeDir, const TreeFileStamp& names,
                          const TreeFileStamp& urls)
{
    JournalBase base;
    std::error_code ec;
    const fs::path canonical = fs::canonical(treeDir, ec);
    base.treeDir = (ec ? fs::absolute(treeDir).lexically_normal() : canonical).string();
    base.names = names;
    base.urls = urls;
    return base;
}

std::string treeFolderKey(const fs::path& treeDir)
{
    std::error_code ec;
    fs::path canonical = fs::canonical(treeDir, ec);
    if (ec)
        canonical = fs::absolute(treeDir).lexically_normal();
    ByteHasher hasher;
    hasher.add(canonical.string());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hasher.value()));
    std::string name = canonical.filename().string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    }
    if (name.empty() || name[0] == '.')
        name = "tree" + name;
    return name + "-" + hex;
}

fs::path journalPath(const fs::path& stateDir, const fs::path& treeDir)
{
    return stateDir / (treeFolderKey(treeDir) + ".journal");
}

JournalContents readJournal(const fs::path& file)
{
    const std::string bytes = readWholeFile(file);
    if (bytes.compare(0, Magic.size(), Magic) != 0)
        throw EJournalError(file.string() + " is not a journal");
    JournalContents contents;
    std::size_t pos = Magic.size();
    bool head = true;
    for (;;) {
        if (bytes.size() - pos < 8)
            break;
        Reader frame(std::string_view(bytes).substr(pos, 8));
        const std::uint32_t length = frame.u32();
        const std::uint32_t crc = frame.u32();
        if (length == 0 || length > MaxRecord || length > bytes.size() - pos - 8)
            break;
        const std::string_view payload = std::string_view(bytes).substr(pos + 8, length);
        if (crc32(payload) != crc)
            break;
        try {
            if (head) {
                Reader r(payload);
                if (r.u8() != HeadKind)
                    break;
                contents.base.treeDir = r.str();
                contents.base.names = readStamp(r);
                contents.base.urls = readStamp(r);
                contents.started = r.i64();
                head = false;
            } else {
                contents.records.push_back(readRecord(payload));
            }
        } catch (const EJournalError&) {
            break;
        }
        pos += 8 + length;
        contents.wholeBytes = pos;
    }
    if (head)
        throw EJournalError(file.string() + " has no whole head record");
    contents.cutOff = contents.wholeBytes != bytes.size();
    return contents;
}

JournalReplay replayJournal(LinkTree& tree, const JournalContents& contents)
{
    JournalReplay replay;
    try {
        for (const JournalRecord& record : contents.records) {
            switch (record.kind) {
            case JournalRecord::Step:
                tree.apply(record.step);
                break;
            case JournalRecord::Undo:
                if (!tree.canUndo())
                    throw EJournalError("an undo with no step to take back");
                tree.undo();
                break;
            case JournalRecord::Redo:
                if (!tree.canRedo())
                    throw EJournalError("a redo with no step to do again");
                tree.redo();
                break;
            case JournalRecord::Browser:
                replay.browser = record.browser;
                continue;
            }
            ++replay.steps;
        }
    } catch (const std::exception& e) {
        replay.error = e.what();
        replay.browser.reset();
        replay.steps = 0;
        while (tree.canUndo())
            tree.undo();
        tree.forgetHistory();
        return replay;
    }
    replay.applied = true;
    return replay;
}

fs::path keepJournalAside(const fs::path& file, std::time_t when)
{
    try {
        const fs::path kept = keepDamagedFile(file, when);
        ::unlink(file.c_str());
        return kept;
    } catch (const std::exception& e) {
        throw EJournalError(e.what());
    }
}

Journal::Journal(fs::path file, JournalBase base) : m_file(std::move(file)), m_base(std::move(base))
{}

Journal::Journal(fs::path file, const JournalContents& contents)
    : m_file(std::move(file)), m_base(contents.base), m_started(contents.started),
      m_resumeAt(contents.wholeBytes)
{}

Journal::~Journal()
{
    close();
}

bool Journal::open()
{
    if (m_fd >= 0)
        return true;
    if (!m_error.empty())
        return false;
    try {
        createUserFolder(m_file.parent_path());
        if (m_resumeAt != 0) {
            // A torn last record goes, so what follows is read after it.
            m_fd = ::open(m_file.c_str(), O_WRONLY | O_CLOEXEC);
            if (m_fd < 0)
                throw EJournalError(systemError("Cannot open", m_file, errno));
            if (::ftruncate(m_fd, static_cast<off_t>(m_resumeAt)) != 0 ||
                ::lseek(m_fd, 0, SEEK_END) < 0)
                throw EJournalError(systemError("Cannot write", m_file, errno));
            m_size = m_resumeAt;
        } else {
            m_fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (m_fd < 0)
                throw EJournalError(systemError("Cannot create", m_file, errno));
            m_started = static_cast<std::int64_t>(std::time(nullptr));
            const std::string head = headPayload(m_base, m_started);
            std::string bytes(Magic);
            Writer frame('\0');
            frame.u32(static_cast<std::uint32_t>(head.size()));
            frame.u32(crc32(head));
            bytes += frame.take().substr(1);
            bytes += head;
            if (!writeAll(m_fd, bytes))
                throw std::system_error(errno, std::generic_category());
            m_size = bytes.size();
            m_syncFolder = true;
        }
    } catch (const std::exception& e) {
        m_error = e.what();
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        return false;
    }
    m_syncer = std::thread([this] { syncLoop(); });
    return true;
}

void Journal::append(const std::string& payload)
{
    if (!open())
        return;
    Writer frame('\0');
    frame.u32(static_cast<std::uint32_t>(payload.size()));
    frame.u32(crc32(payload));
    std::string bytes = frame.take().substr(1);
    bytes += payload;
    if (!writeAll(m_fd, bytes)) {
        m_error = systemError("Cannot write", m_file, errno);
        // Whatever part of the record got there goes: the file keeps whole records.
        if (::ftruncate(m_fd, static_cast<off_t>(m_size)) == 0)
            ::lseek(m_fd, 0, SEEK_END);
        return;
    }
    m_size += bytes.size();
    {
        const std::lock_guard lock(m_mutex);
        m_dirty = true;
    }
    m_wake.notify_one();
}

void Journal::stepDone(const TreeStep& step)
{
    if (m_error.empty())
        append(stepPayload(step));
}

void Journal::stepUndone()
{
    if (m_error.empty())
        append(Writer(JournalRecord::Undo).take());
}

void Journal::stepRedone()
{
    if (m_error.empty())
        append(Writer(JournalRecord::Redo).take());
}

void Journal::browserChosen(const std::string& program)
{
    if (!m_error.empty())
        return;
    Writer w(JournalRecord::Browser);
    w.str(program);
    append(w.take());
}

void Journal::syncLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_dirty || m_stop; });
        if (!m_dirty)
            return;
        m_dirty = false;
        const bool folder = std::exchange(m_syncFolder, false);
        lock.unlock();
        ::fdatasync(m_fd);
        if (folder) {
            // The new file's name is on disk too.
            const FileDescriptor dir(
                ::open(m_file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (dir.get() >= 0)
                ::fsync(dir.get());
        }
        lock.lock();
    }
}

void Journal::flush()
{
    if (m_fd >= 0)
        ::fdatasync(m_fd);
}

void Journal::close()
{
    if (m_syncer.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_syncer.join();
    }
    if (m_fd >= 0) {
        ::fdatasync(m_fd);
        ::close(m_fd);
    }
    m_fd = -1;
    m_stop = false;
    m_dirty = false;
}

void Journal::discard()
{
    close();
    ::unlink(m_file.c_str());
    m_resumeAt = 0;
    m_size = 0;
    m_error.clear();
}
