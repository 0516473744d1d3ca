#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

class TAsciiIniFile;

// What the main window keeps between runs. The initialisers are the values
// of a missing or unreadable key. Positions are bottom-up screen pixels;
// colours are 0x00RRGGBB or 0x80000000 plus a system colour number.
struct Settings
{
    int posLeft = 8;
    int posBottom = 8;
    int sizeWidth = 270;
    int sizeHeight = 326;
    std::uint32_t windowColour = 0x80000005;
    std::uint32_t clockColour = 0x80000005;
    std::uint32_t httpColour = 0;
    std::uint32_t httpTextColour = 0xFFFFFF;
    std::uint32_t fontColour = 0x80000008;
    std::string faceName = "Tms Rmn";
    int fontSize = 8;
    bool allowDragging = false;
    std::string webViewer = "NETSCAPE.EXE";

    bool operator==(const Settings&) const = default;
};

Settings readSettings(const TAsciiIniFile& file);
// Writes all keys, every time, so that a save also repairs a damaged file.
void writeSettings(TAsciiIniFile& file, const Settings& settings);

// The settings file lies beside the program: the program's absolute path with
// ".INI" in place of its file name's extension, or after the name when it
// has none.
std::filesystem::path settingsFilePath(const std::filesystem::path& executable);
