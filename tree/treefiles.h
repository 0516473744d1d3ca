#pragma once

#include "tree/filedescriptor.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

class Outline;

// The two tree files and their companions, kept in one directory (the
// program's current directory).
inline constexpr const char* NameTreeFile = "NameTree.dat";
inline constexpr const char* UrlTreeFile = "UrlTree.dat";
inline constexpr const char* NameTreeTemp = "NameTree.Tm$";
inline constexpr const char* UrlTreeTemp = "UrlTree.Tm$";
inline constexpr const char* NameTreeBackup = "NameTree.bak";
inline constexpr const char* UrlTreeBackup = "UrlTree.bak";

// A tree file that cannot be opened, read, created or written.
class ETreeFileError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Splits the bytes of a tree file into lines. CR LF, a lone LF, a lone CR and
// byte 26 each end a line; LF CR ends a line and then an empty one; a last
// line without an end counts; a line is at most 255 bytes, and the byte
// after 255 is skipped as if it were a line end.
class TreeLineReader
{
public:
    explicit TreeLineReader(std::string_view bytes) : m_bytes(bytes) {}
    // Streams the file in blocks, so a large tree needs no copy of its file
    // in memory. Raises ETreeFileError when the file cannot be read.
    explicit TreeLineReader(const std::filesystem::path& file);
    TreeLineReader(const TreeLineReader&) = delete;
    TreeLineReader& operator=(const TreeLineReader&) = delete;

    // The line stays valid until the next call.
    bool next(std::string_view& line);

private:
    void refill();

    std::string_view m_bytes;
    std::size_t m_pos = 0;
    FileDescriptor m_fd{-1}; // open until the end of the file is read
    std::filesystem::path m_path;
    std::string m_buffer;
};

// Clears the outline and fills it from the file. A file that cannot be read
// raises ETreeFileError and leaves the outline empty; a line that cannot be
// placed raises EOutlineNodeError and keeps the nodes read before it.
void loadOutline(Outline& outline, const std::filesystem::path& path);

// Creates or truncates the file, writes the outline's lines, each ended by
// CR LF, and flushes it to disk.
void writeOutlineFile(const Outline& outline, const std::filesystem::path& path);

// Saves both outlines in `dir`: each to its .Tm$ file, then the old .bak
// files deleted, the .dat files renamed to .bak and the .Tm$ files to .dat,
// where a rename never replaces an existing file. A failed delete or rename
// does not stop the later steps, but when a .dat file does not end up
// holding the tree just written, the save raises ETreeFileError.
void saveTreeFiles(const Outline& mainOutline, const Outline& shadowOutline,
                   const std::filesystem::path& dir);
