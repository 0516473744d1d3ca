#include "tree/treefiles.h"

#include "tree/filedescriptor.h"
#include "tree/outline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error)
{
    throw ETreeFileError(std::string(what) + ' ' + path.string() + ": " + std::strerror(error));
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write", path, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void syncDirectory(const std::filesystem::path& dir)
{
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        fail("Cannot open directory", dir, errno);
    // Some file systems cannot sync a directory; their renames are as durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL)
        fail("Cannot flush directory", dir, errno);
}

void removeIfPresent(const std::filesystem::path& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0)
        ::unlink(path.c_str());
}

// rename() that fails when `to` exists.
bool renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The file system cannot rename without replacing: a hard link refuses an
    // existing target just the same.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

} // namespace

TreeLineReader::TreeLineReader(const std::filesystem::path& file)
    : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)), m_path(file)
{
    if (m_fd.get() < 0)
        fail("Cannot open", file, errno);
    // Only a regular file: reading a directory fails, and a pipe or device could block.
    struct stat st;
    const int error = ::fstat(m_fd.get(), &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (error != 0)
        fail("Cannot read", file, error);
    m_buffer.resize(1 << 16);
}

void TreeLineReader::refill()
{
    // Keep the unread rest and read on behind it.
    const std::size_t rest = m_bytes.size() - m_pos;
    if (rest > 0)
        std::memmove(m_buffer.data(), m_bytes.data() + m_pos, rest);
    std::size_t filled = rest;
    while (filled < m_buffer.size()) {
        const ssize_t n = ::read(m_fd.get(), m_buffer.data() + filled, m_buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot read", m_path, errno);
        }
        if (n == 0) {
            ::close(m_fd.release());
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    m_bytes = std::string_view(m_buffer.data(), filled);
    m_pos = 0;
}

bool TreeLineReader::next(std::string_view& line)
{
    // A line, its ending and the LF after a CR must all be in view.
    if (m_fd.get() >= 0 && m_bytes.size() - m_pos < MaxTextLength + 2)
        refill();
    const std::size_t size = m_bytes.size();
    if (m_pos >= size)
        return false;
    const std::size_t limit = std::min(size, m_pos + MaxTextLength);
    std::size_t end = m_pos;
    while (end < limit && m_bytes[end] != '\n' && m_bytes[end] != '\r' && m_bytes[end] != '\x1a')
        ++end;
    line = m_bytes.substr(m_pos, end - m_pos);
    m_pos = end;
    if (m_pos < size) {
        const char ending = m_bytes[m_pos++];
        if (ending == '\r' && m_pos < size && m_bytes[m_pos] == '\n')
            ++m_pos;
    }
    return true;
}

void loadOutline(Outline& outline, const std::filesystem::path& path)
{
    outline.clear();
    TreeLineReader reader(path);
    Outline::BulkChange bulk(outline);
    std::string_view line;
    while (reader.next(line))
        outline.addLine(line);
}

void writeOutlineFile(const Outline& outline, const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        fail("Cannot create", path, errno);
    std::string chunk;
    for (int k = 0; k < outline.count(); ++k) {
        chunk += outline.line(k);
        chunk += "\r\n";
        if (chunk.size() >= (1 << 16)) {
            writeAll(fd.get(), chunk, path);
            chunk.clear();
        }
    }
    writeAll(fd.get(), chunk, path);
    if (::fsync(fd.get()) != 0)
        fail("Cannot flush", path, errno);
    if (::close(fd.release()) != 0)
        fail("Cannot close", path, errno);
}

void saveTreeFiles(const Outline& mainOutline, const Outline& shadowOutline,
                   const std::filesystem::path& dir)
{
    writeOutlineFile(mainOutline, dir / NameTreeTemp);
    writeOutlineFile(shadowOutline, dir / UrlTreeTemp);
    syncDirectory(dir);

    removeIfPresent(dir / NameTreeBackup);
    removeIfPresent(dir / UrlTreeBackup);
    renameNoReplace(dir / NameTreeFile, dir / NameTreeBackup);
    renameNoReplace(dir / UrlTreeFile, dir / UrlTreeBackup);
    const bool nameDone = renameNoReplace(dir / NameTreeTemp, dir / NameTreeFile);
    const bool urlDone = renameNoReplace(dir / UrlTreeTemp, dir / UrlTreeFile);
    syncDirectory(dir);

    if (!nameDone || !urlDone) {
        throw ETreeFileError(std::string("The new tree stays in ") +
                             (nameDone ? "" : NameTreeTemp) + (nameDone || urlDone ? "" : " and ") +
                             (urlDone ? "" : UrlTreeTemp) +
                             ": a current tree file could not be replaced");
    }
}
