/*
 * Reads a settings text into a list of sections and keys, answers lookups from that list, and puts
 * the whole text back on disk when asked. The constructor or fromText feeds parse, which fills
 * m_sections; the read and write calls search the same vector through findSection and findKey.
 * Integers and booleans travel as strings, so their calls sit on top of readString and
 * writeString. Writes touch memory and set m_modified, and close then renders text() and hands it
 * to replaceFile, which swaps the file in one rename.
 */
#include "tree/asciiinifile.h"

#include "tree/filedescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace {

using Section = TAsciiIniFile::Section;
using Key = TAsciiIniFile::Key;

std::string_view shortString(std::string_view text)
{
    return text.substr(0, TAsciiIniFile::MaxLength);
}

// Only A to Z fold: the file's other bytes belong to an 8-bit code page we do not know.
char foldCase(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The length test comes first because the loop indexes b by a's length.
bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (foldCase(a[i]) != foldCase(b[i]))
            return false;
    }
    return true;
}

// Strips spaces but not tabs: "  a b " has its first non-space at 2 and its last at 4, so 3 bytes
// remain, "a b". The early return matters for text that is all spaces, where substr would throw on
// npos.
std::string_view trimSpaces(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The return type follows the constness of the vector, so one template serves both reading and
// writing. The pointer goes stale once the vector grows. Null means no match.
template <typename Sections>
auto findSection(Sections& sections, std::string_view name) -> decltype(sections.data())
{
    for (auto& section : sections) {
        if (sameName(section.name, name))
            return &section;
    }
    return nullptr;
}

template <typename Keys> auto findKey(Keys& keys, std::string_view name) -> decltype(keys.data())
{
    for (auto& key : keys) {
        if (sameName(key.name, name))
            return &key;
    }
    return nullptr;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Accepts '$' with one to eight hex digits, or an optional sign with decimal digits. Stray
// characters, spaces included, reject the whole text.
std::optional<int> parseInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '$') {
        text.remove_prefix(1);
        if (text.empty() || text.size() > 8)
            return std::nullopt;
        std::uint32_t bits = 0;
        for (const char c : text) {
            const int digit = hexDigit(c);
            if (digit < 0)
                return std::nullopt;
            // "$1F" gives 1, then 1 * 16 + 15 = 31. Eight digits fill all 32 bits, so "$FFFFFFFF"
            // comes out as -1.
            bits = bits << 4 | static_cast<std::uint32_t>(digit);
        }
        return static_cast<int>(bits);
    }
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // The negative range reaches one further, so "-2147483648" passes while "2147483648" is
    // refused.
    const std::int64_t limit = std::int64_t{std::numeric_limits<int>::max()} + (negative ? 1 : 0);
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps magnitude far below the 64-bit limit, however long the
        // text is.
        if (magnitude > limit)
            return std::nullopt;
    }
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// An empty file yields an empty string, which differs from nullopt, the answer when opening or
// reading fails.
std::optional<std::string> readWholeFile(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::string bytes;
    if (!readAll(fd.get(), bytes))
        return std::nullopt;
    return bytes;
}

// O_EXCL so that the probe never truncates a file that exists but cannot be
// read: such a file counts as one that cannot be created.
bool canCreate(const std::filesystem::path& path)
{
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return false;
    fd.reset();
    ::unlink(path.c_str());
    return true;
}

// Composes the message before any system call is made, so a failing step only has to pass on its
// errno.
class WriteError
{
public:
    explicit WriteError(const std::filesystem::path& path) : m_what("Cannot write " + path.string())
    {}
    [[noreturn]] void raise(int error) const
    {
        throw std::system_error(error, std::generic_category(), m_what);
    }

private:
    std::string m_what;
};

// Turns the failure result of the global two-argument writeAll into an exception; the leading ::
// selects that one.
void writeAll(int fd, std::string_view bytes, const WriteError& error)
{
    if (!::writeAll(fd, bytes))
        error.raise(errno);
}

// A rename changes the directory, so the directory needs its own fsync for the new name to survive
// a crash.
void syncDirectory(const std::filesystem::path& dir, const WriteError& error)
{
    FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        error.raise(errno);
    // Some file systems cannot sync a directory; their renames are as durable as they get.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        error.raise(errno);
}

// A settings file that is a link (a dotfiles setup, say) stays a link: the
// file it points to is the one replaced.
std::filesystem::path resolveLink(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec))
        return path;
    auto target = std::filesystem::canonical(path, ec);
    return ec ? path : target;
}

// Writes the new contents beside the file and renames them over it, so that
// a full disk or a crash leaves either the old file or the new one, never a
// part of either.
void replaceFile(const std::filesystem::path& path, std::string_view bytes)
{
    const WriteError error(path);
    if (path.empty())
        error.raise(ENOENT);
    const auto target = resolveLink(path);
    // The temporary file must share the target's directory, since rename cannot cross file
    // systems. A bare name such as "a.ini" has no parent path, hence ".".
    auto dir = target.parent_path();
    if (dir.empty())
        dir = ".";

    static std::atomic<unsigned> serial{0};
    std::filesystem::path temp;
    int tempFd = -1;
    // Names look like "a.ini.~1234.0", from the process id and a counter shared by all calls.
    // O_EXCL refuses a name already taken, and the next number is tried, up to 101 attempts; other
    // errors raise at once.
    for (int attempt = 0; tempFd < 0; ++attempt) {
        temp = dir / (target.filename().string() + ".~" + std::to_string(::getpid()) + '.' +
                      std::to_string(serial++));
        tempFd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (tempFd < 0 && (errno != EEXIST || attempt == 100))
            error.raise(errno);
    }
    FileDescriptor fd(tempFd);

    try {
        // A replaced file keeps its permissions, as one rewritten in place would.
        struct stat old = {};
        if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
            ::fchmod(fd.get(), old.st_mode & 07777);
        writeAll(fd.get(), bytes, error);
        // The data must reach the disk before the rename, or a crash could leave the new name on
        // incomplete contents. Closing is checked too, because some file systems report write
        // errors only then.
        if (::fsync(fd.get()) != 0)
            error.raise(errno);
        if (fd.reset() != 0)
            error.raise(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0)
            error.raise(errno);
    } catch (...) {
        // The exception already holds its error number, so this cleanup cannot disturb it.
        fd.reset();
        ::unlink(temp.c_str());
        throw;
    }
    syncDirectory(dir, error);
}

} // namespace

TAsciiIniFile::TAsciiIniFile(std::filesystem::path fileName) : m_fileName(std::move(fileName))
{
    // An empty file counts as read and gives no sections; the creation probe runs only when
    // reading failed.
    if (const auto bytes = readWholeFile(m_fileName)) {
        parse(*bytes);
        return;
    }
    if (!canCreate(m_fileName))
        throw EIniFileError();
}

TAsciiIniFile TAsciiIniFile::fromText(std::string_view text)
{
    TAsciiIniFile file;
    file.parse(text);
    return file;
}

void TAsciiIniFile::parse(std::string_view text)
{
    // Sections with the same name are merged into the first one, even when other sections lie
    // between them.
    m_sections.clear();
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = text.size();
        // The cut applies to the whole line before it is split, so name, '=' and value share the
        // 255 bytes. The rest of the line is skipped, since pos moves to its real end.
        const auto line = shortString(text.substr(pos, end - pos));
        pos = end;
        // "\r\n" counts as one line end, and a lone '\r' or '\n' does as well.
        if (pos < text.size())
            pos += text.compare(pos, 2, "\r\n") == 0 ? 2 : 1;

        if (line.empty())
            continue;
        if (line.front() == '[') {
            // The name is kept untrimmed and ends at the first ']', with anything after it
            // ignored. Without a ']' the count becomes huge and substr takes the rest of the line.
            const auto name = line.substr(1, line.find(']') - 1);
            current = findSection(m_sections, name);
            // Adding a section may move the others in memory, so current is always set anew from
            // emplace_back.
            if (!current)
                current = &m_sections.emplace_back(Section{std::string(name), {}});
            continue;
        }
        // Comment lines are not stored, so text() does not bring them back.
        if (line.front() == '#' || line.front() == '%' || line.front() == ';')
            continue;
        if (!current) {
            // A key before any header belongs to the nameless section, which "[]" names too.
            current = findSection(m_sections, "");
            if (!current)
                current = &m_sections.emplace_back();
        }
        // The first '=' splits the line: "a = b = c" gives key "a" and value "b = c". A line
        // without one becomes a key with an empty value.
        const auto equals = line.find('=');
        const auto key = trimSpaces(line.substr(0, equals));
        const auto value = equals == std::string_view::npos ? std::string_view{}
                                                            : trimSpaces(line.substr(equals + 1));
        // Repeated keys are all kept in order, but lookups stop at the first.
        current->keys.push_back(Key{std::string(key), std::string(value)});
    }
}

// Section A with k=v becomes "[A]", a blank line, "k=v" and another blank line, each ended by
// "\r\n".
std::string TAsciiIniFile::text() const
{
    std::string out;
    for (const auto& section : m_sections) {
        if (!section.name.empty())
            out += '[' + section.name + "]\r\n\r\n";
        for (const auto& key : section.keys)
            out += key.name + '=' + key.value + "\r\n";
        out += "\r\n";
    }
    return out;
}

// The default is returned when the section or key is missing; a key present with an empty value
// returns that empty value.
std::string TAsciiIniFile::readString(std::string_view section, std::string_view key,
                                      std::string_view def) const
{
    if (const auto* found = findSection(m_sections, shortString(section))) {
        if (const auto* entry = findKey(found->keys, shortString(key)))
            return entry->value;
    }
    return std::string(def);
}

int TAsciiIniFile::readInteger(std::string_view section, std::string_view key, int def) const
{
    // The default is no valid integer, so a missing key reads as missing too.
    return parseInteger(readString(section, key, "")).value_or(def);
}

// Case does not matter, but other words, such as "1" or "yes", give the default.
bool TAsciiIniFile::readBool(std::string_view section, std::string_view key, bool def) const
{
    const auto value = readString(section, key, "");
    if (sameName(value, "TRUE"))
        return true;
    if (sameName(value, "FALSE"))
        return false;
    return def;
}

void TAsciiIniFile::writeString(std::string_view section, std::string_view key,
                                std::string_view value)
{
    // Names are cut before the search, so an overlong name finds the entry stored under its first
    // 255 bytes.
    section = shortString(section);
    key = shortString(key);
    auto* found = findSection(m_sections, section);
    if (!found)
        found = &m_sections.emplace_back(Section{std::string(section), {}});
    if (auto* entry = findKey(found->keys, key))
        entry->value = shortString(value);
    else
        found->keys.push_back(Key{std::string(key), std::string(shortString(value))});
    // Set even when the new value equals the old one.
    m_modified = true;
}

void TAsciiIniFile::writeInteger(std::string_view section, std::string_view key, int value)
{
    writeString(section, key, std::to_string(value));
}

void TAsciiIniFile::writeBool(std::string_view section, std::string_view key, bool value)
{
    writeString(section, key, value ? "True" : "False");
}

void TAsciiIniFile::close()
{
    if (!m_modified)
        return;
    replaceFile(m_fileName, text());
    // Reached only if replaceFile did not throw, so after a failure the changes still count as
    // unsaved and close can be called again.
    m_modified = false;
}
