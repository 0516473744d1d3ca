#include "tree/settings.h"

#include "tree/asciiinifile.h"

#include <array>
#include <variant>

namespace {

struct SettingKey
{
    const char* section;
    const char* key;
    std::variant<int Settings::*, std::uint32_t Settings::*, bool Settings::*,
                 std::string Settings::*>
        member;
};

// In the order the file is written; reading walks it too, with the member's
// initial value as the default.
const std::array<SettingKey, 13> settingKeys{{
    {"POSITION", "POSLEFT", &Settings::posLeft},
    {"POSITION", "POSBOTTOM", &Settings::posBottom},
    {"SIZE", "SIZEWIDTH", &Settings::sizeWidth},
    {"SIZE", "SIZEHEIGHT", &Settings::sizeHeight},
    {"COLOURS", "WINDOWCOLOUR", &Settings::windowColour},
    {"COLOURS", "CLOCKCOLOUR", &Settings::clockColour},
    {"COLOURS", "HTTPCOLOUR", &Settings::httpColour},
    {"COLOURS", "HTTPTEXTCOLOUR", &Settings::httpTextColour},
    {"FONT", "FONTCOLOUR", &Settings::fontColour},
    {"FONT", "FACENAME", &Settings::faceName},
    {"FONT", "FONTSIZE", &Settings::fontSize},
    {"APPLET", "ALLOWDRAGGING", &Settings::allowDragging},
    {"APPLET", "WEBVIEWER", &Settings::webViewer},
}};

template <typename... Ts> struct Overloaded : Ts...
{
    using Ts::operator()...;
};
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

Settings readSettings(const TAsciiIniFile& file)
{
    Settings settings;
    for (const auto& entry : settingKeys) {
        const char* const section = entry.section;
        const char* const key = entry.key;
        std::visit(
            Overloaded{
                [&](int Settings::*m) {
                    settings.*m = file.readInteger(section, key, settings.*m);
                },
                // A colour is kept as the signed integer with the same 32 bits.
                [&](std::uint32_t Settings::*m) {
                    settings.*m = static_cast<std::uint32_t>(
                        file.readInteger(section, key, static_cast<int>(settings.*m)));
                },
                [&](bool Settings::*m) { settings.*m = file.readBool(section, key, settings.*m); },
                [&](std::string Settings::*m) {
                    settings.*m = file.readString(section, key, settings.*m);
                },
            },
            entry.member);
    }
    return settings;
}

void writeSettings(TAsciiIniFile& file, const Settings& settings)
{
    for (const auto& entry : settingKeys) {
        const char* const section = entry.section;
        const char* const key = entry.key;
        std::visit(
            Overloaded{
                [&](int Settings::*m) { file.writeInteger(section, key, settings.*m); },
                [&](std::uint32_t Settings::*m) {
                    file.writeInteger(section, key, static_cast<int>(settings.*m));
                },
                [&](bool Settings::*m) { file.writeBool(section, key, settings.*m); },
                [&](std::string Settings::*m) { file.writeString(section, key, settings.*m); },
            },
            entry.member);
    }
}

std::filesystem::path settingsFilePath(const std::filesystem::path& executable)
{
    // replace_extension() looks at the file name only, so a dot in a
    // directory's name is never taken for the extension.
    return std::filesystem::absolute(executable).replace_extension(".INI");
}
