#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A settings file that can be neither read nor created.
class EIniFileError : public std::runtime_error
{
public:
    EIniFileError() : std::runtime_error("Cannot open ini-file") {}
};

// A text settings file of sections and keys, held in memory between opening
// and closing. Names and values are short strings of at most 255 bytes;
// section and key names match without regard to the case of A to Z, and the
// first spelling met is the one kept.
class TAsciiIniFile
{
public:
    struct Key
    {
        std::string name;
        std::string value;
        bool operator==(const Key&) const = default;
    };
    struct Section
    {
        std::string name;
        std::vector<Key> keys;
        bool operator==(const Section&) const = default;
    };

    static constexpr std::size_t MaxLength = 255;

    // Reads the file. A file that cannot be read is taken for one that does
    // not exist yet, which must then be possible to create: that is tried and
    // undone at once, and when it fails (an existing file is never replaced
    // by the try) EIniFileError is raised.
    explicit TAsciiIniFile(std::filesystem::path fileName);

    // An in-memory file with no name on disk; closing it after a write fails.
    static TAsciiIniFile fromText(std::string_view text);

    // Replaces the contents by those of `text`, read as the file's bytes.
    void parse(std::string_view text);
    // The bytes close() writes.
    std::string text() const;

    const std::vector<Section>& sections() const { return m_sections; }
    const std::filesystem::path& fileName() const { return m_fileName; }

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view def) const;
    int readInteger(std::string_view section, std::string_view key, int def) const;
    bool readBool(std::string_view section, std::string_view key, bool def) const;

    void writeString(std::string_view section, std::string_view key, std::string_view value);
    void writeInteger(std::string_view section, std::string_view key, int value);
    void writeBool(std::string_view section, std::string_view key, bool value);

    // Whether anything was written since the file was opened or last closed.
    bool modified() const { return m_modified; }

    // Replaces the file on disk by text() when something was written; the old
    // file stays as it was when that fails, and the error (a std::system_error)
    // is raised. Nothing is kept open between the calls, so there is nothing
    // else to release, and destroying an unclosed file writes nothing.
    void close();

private:
    TAsciiIniFile() = default;

    std::filesystem::path m_fileName;
    std::vector<Section> m_sections;
    bool m_modified = false;
};
