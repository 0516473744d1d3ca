// Reads arbitrary bytes as a settings file and checks what must hold of any
// file the program could meet.
#include "tree/asciiinifile.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool sameName(std::string_view a, std::string_view b)
{
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

bool holdsLineEnd(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool startsOrEndsWithSpace(std::string_view text)
{
    return !text.empty() && (text.front() == ' ' || text.back() == ' ');
}

// Whether text() reads back as the same file. It does not when a key was
// indented before a "[" or a comment mark (written flush left, it becomes
// one), or when the nameless section is not the first with keys (written
// without its header, its keys join the section before it).
bool writesBackAsRead(const TAsciiIniFile& file)
{
    const auto& sections = file.sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].name.empty() && (i != 0 || sections[i].keys.empty()))
            return false;
        for (const auto& key : sections[i].keys) {
            if (!key.name.empty() &&
                std::string_view("[#%;").find(key.name.front()) != std::string_view::npos)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto file = TAsciiIniFile::fromText(input);
    check(!file.modified());

    const auto& sections = file.sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const auto& section = sections[i];
        // One byte of the line went to the "[".
        check(section.name.size() < TAsciiIniFile::MaxLength);
        check(!holdsLineEnd(section.name) && section.name.find(']') == std::string::npos);
        for (std::size_t j = 0; j < i; ++j)
            check(!sameName(sections[j].name, section.name));
        for (const auto& key : section.keys) {
            check(key.name.size() <= TAsciiIniFile::MaxLength);
            check(key.value.size() < TAsciiIniFile::MaxLength);
            check(!holdsLineEnd(key.name) && !holdsLineEnd(key.value));
            check(key.name.find('=') == std::string::npos);
            check(!startsOrEndsWithSpace(key.name) && !startsOrEndsWithSpace(key.value));
        }
    }

    // A lookup finds the first key of that name in the one section of that name.
    for (const auto& section : sections) {
        for (const auto& key : section.keys) {
            const TAsciiIniFile::Key* first = &key;
            for (const auto& other : section.keys) {
                if (sameName(other.name, key.name)) {
                    first = &other;
                    break;
                }
            }
            check(file.readString(section.name, key.name, "\x01") == first->value);
        }
    }

    // text() keeps the file's line ends uniform: CR LF and nothing else.
    const auto text = file.text();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            check(i + 1 < text.size() && text[i + 1] == '\n');
        if (text[i] == '\n')
            check(i > 0 && text[i - 1] == '\r');
    }

    if (writesBackAsRead(file)) {
        const auto again = TAsciiIniFile::fromText(text);
        check(again.sections() == sections);
        check(again.text() == text);
    }

    // An integer that reads back is written back as the same number.
    auto copy = file;
    for (const auto& section : sections) {
        for (const auto& key : section.keys) {
            const int a = copy.readInteger(section.name, key.name, 0);
            const int b = copy.readInteger(section.name, key.name, 1);
            if (a != b)
                continue;
            copy.writeInteger(section.name, key.name, a);
            check(copy.readInteger(section.name, key.name, a ^ 1) == a);
            check(copy.readString(section.name, key.name, "") == std::to_string(a));
        }
    }
    return 0;
}
