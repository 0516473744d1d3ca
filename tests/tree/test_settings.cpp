/*
 * Checks that settings survive the trip between the Settings struct and an INI file, down to the
 * bytes saved. Most file tests go through readThenSave, which reads the file, opens it again and
 * writes every setting back. Results are compared with a complete defaults file, or with that file
 * after a few lines are swapped. Other tests work on text in memory, and the last one checks where
 * the INI file is placed.
 */
#include "tree/settings.h"

#include "tests/support/scratchdir.h"
#include "tree/asciiinifile.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

namespace {

// The last line gets its ending too, and an empty string gives a blank line.
std::string crlfLines(std::initializer_list<const char*> lines)
{
    std::string text;
    for (const char* line : lines)
        text += std::string(line) + "\r\n";
    return text;
}

// Exact bytes of a save with default settings, including the order of sections and keys and the
// blank line that ends each section. Colours with the top bit set appear as negative numbers:
// -2147483643 is 0x80000005.
const std::string defaultsFile = crlfLines({
    "[POSITION]",
    "",
    "POSLEFT=8",
    "POSBOTTOM=8",
    "",
    "[SIZE]",
    "",
    "SIZEWIDTH=270",
    "SIZEHEIGHT=326",
    "",
    "[COLOURS]",
    "",
    "WINDOWCOLOUR=-2147483643",
    "CLOCKCOLOUR=-2147483643",
    "HTTPCOLOUR=0",
    "HTTPTEXTCOLOUR=16777215",
    "",
    "[FONT]",
    "",
    "FONTCOLOUR=-2147483640",
    "FACENAME=Tms Rmn",
    "FONTSIZE=8",
    "",
    "[APPLET]",
    "",
    "ALLOWDRAGGING=False",
    "WEBVIEWER=NETSCAPE.EXE",
    "",
});

// The defaults file with some of its lines, found by their whole text, replaced.
std::string defaultsWith(std::initializer_list<std::pair<std::string, std::string>> changes)
{
    std::string text = defaultsFile;
    for (const auto& [from, to] : changes) {
        // The line break put in front lets the first line match like the others, and the "\r"
        // rules out a match on part of a line. It also shifts positions by one, so the break found
        // at 14 before POSLEFT=8 is where that line starts in text itself.
        const auto at = ("\n" + text).find("\n" + from + "\r");
        // A row naming a line that does not exist stops with an error instead of testing an
        // unchanged file.
        if (at == std::string::npos)
            throw std::logic_error("no line " + from);
        text.replace(at, from.size(), to);
    }
    return text;
}

class SettingsFile : public ::testing::Test
{
protected:
    // Must stay before m_ini, which is built from it: members are initialised in the order of
    // their declaration.
    ScratchDir m_dir;
    std::filesystem::path m_ini = m_dir / "linvara.INI";

    // What the program does: read at start, later write everything it holds.
    Settings readThenSave()
    {
        Settings settings;
        {
            // The inner scope ends this reader before the file is opened again, so the save works
            // on what is on disk and not on the object used for reading.
            TAsciiIniFile file(m_ini);
            settings = readSettings(file);
        }
        TAsciiIniFile file(m_ini);
        writeSettings(file, settings);
        // Closed before returning, because the tests then compare the bytes on disk.
        file.close();
        return settings;
    }
};

TEST_F(SettingsFile, FirstSaveWritesTheDefaultsFile)
{
    // No file exists yet, so reading has to fall back on the default for every key.
    EXPECT_EQ(readThenSave(), Settings{});
    EXPECT_EQ(readBytes(m_ini), defaultsFile);
}

TEST(Settings, EveryKeyReadsIntoItsOwnMember)
{
    // Sections and keys stand in the reverse of the saved order, and each value differs from its
    // default, so a key that is skipped or lands in the wrong member shows up.
    const auto file = TAsciiIniFile::fromText(crlfLines({
        "[APPLET]",
        "WEBVIEWER=EXPLORE.EXE",
        "ALLOWDRAGGING=true",
        "[FONT]",
        "FONTSIZE=10",
        "FACENAME=Helv",
        "FONTCOLOUR=255",
        "[COLOURS]",
        "HTTPTEXTCOLOUR=$80000001",
        "HTTPCOLOUR=-2147483646",
        "CLOCKCOLOUR=65280",
        "WINDOWCOLOUR=16711680",
        "[SIZE]",
        "SIZEHEIGHT=400",
        "SIZEWIDTH=300",
        "[POSITION]",
        "POSBOTTOM=-20",
        "POSLEFT=100",
    }));
    Settings expected;
    expected.posLeft = 100;
    expected.posBottom = -20;
    expected.sizeWidth = 300;
    expected.sizeHeight = 400;
    expected.windowColour = 0xFF0000;
    expected.clockColour = 0x00FF00;
    // The file has -2147483646; adding 2^32 gives 2147483650, which is 0x80000002. The next colour
    // is given in hexadecimal with a leading $.
    expected.httpColour = 0x80000002;
    expected.httpTextColour = 0x80000001;
    expected.fontColour = 0x0000FF;
    expected.faceName = "Helv";
    expected.fontSize = 10;
    expected.allowDragging = true;
    expected.webViewer = "EXPLORE.EXE";
    EXPECT_EQ(readSettings(file), expected);
}

TEST(Settings, WrittenValuesReadBack)
{
    Settings written;
    written.posLeft = -5;
    written.posBottom = 7;
    written.sizeWidth = 1000;
    written.sizeHeight = 1;
    // The colours sit at the edges of 32 bits, on both sides of the sign bit, where a conversion
    // through a signed number could go wrong.
    written.windowColour = 0xFFFFFFFF;
    written.clockColour = 0x80000000;
    written.httpColour = 0x7FFFFFFF;
    written.httpTextColour = 1;
    written.fontColour = 0x80000012;
    written.faceName = "System VIO";
    written.fontSize = 2;
    written.allowDragging = true;
    // An empty string has to come back empty and not as the default viewer.
    written.webViewer = "";

    auto file = TAsciiIniFile::fromText("");
    writeSettings(file, written);
    // Parsing the text anew makes sure the values come from what was written, not from state kept
    // in file.
    EXPECT_EQ(readSettings(TAsciiIniFile::fromText(file.text())), written);
}

struct EdgeCase
{
    const char* name;
    // The bytes on disk before the run; saved holds those expected after it.
    std::string file;
    std::function<void(Settings&)> read; // changes from the defaults
    std::string saved;
};

// GoogleTest finds this by its name in the namespace of EdgeCase and uses it to show the row's
// name when a test fails.
void PrintTo(const EdgeCase& row, std::ostream* out)
{
    *out << row.name;
}

// SettingsFile already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class SettingsEdge : public SettingsFile, public ::testing::WithParamInterface<EdgeCase>
{};

TEST_P(SettingsEdge, ReadsAndSavesAsTheProgramDoes)
{
    writeBytes(m_ini, GetParam().file);
    Settings expected;
    GetParam().read(expected);
    EXPECT_EQ(readThenSave(), expected);
    EXPECT_EQ(readBytes(m_ini), GetParam().saved);
}

// Names in the file keep their case, and missing keys are added behind those present in their
// section. A value that cannot be read, such as "wide" for a width or 1 for a boolean, counts as
// the default, and the save writes that default over it. Comment lines are lost. Keys ahead of the
// first section are ignored when reading but stay at the top.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsEdge,
    ::testing::Values(
        EdgeCase{"LowerCaseNamesKeptAndMissingKeysAppended", "[position]\r\nposleft=100\r\n",
                 [](Settings& s) { s.posLeft = 100; },
                 defaultsWith({{"[POSITION]", "[position]"}, {"POSLEFT=8", "posleft=100"}})},
        EdgeCase{"BlanksAroundEquals", "[POSITION]\r\nPOSLEFT = 100\r\n",
                 [](Settings& s) { s.posLeft = 100; },
                 defaultsWith({{"POSLEFT=8", "POSLEFT=100"}})},
        EdgeCase{"LettersForAnIntegerReadAsDefault",
                 defaultsWith({{"SIZEWIDTH=270", "SIZEWIDTH=wide"}}), [](Settings&) {},
                 defaultsFile},
        EdgeCase{"TrueInCapitals", defaultsWith({{"ALLOWDRAGGING=False", "ALLOWDRAGGING=TRUE"}}),
                 [](Settings& s) { s.allowDragging = true; },
                 defaultsWith({{"ALLOWDRAGGING=False", "ALLOWDRAGGING=True"}})},
        EdgeCase{"OneIsNoBoolean", defaultsWith({{"ALLOWDRAGGING=False", "ALLOWDRAGGING=1"}}),
                 [](Settings&) {}, defaultsFile},
        EdgeCase{"EmptyStringIsNoDefault", defaultsWith({{"WEBVIEWER=NETSCAPE.EXE", "WEBVIEWER="}}),
                 [](Settings& s) { s.webViewer = ""; },
                 defaultsWith({{"WEBVIEWER=NETSCAPE.EXE", "WEBVIEWER="}})},
        EdgeCase{"CommentDroppedAndOrderOfFileKept",
                 "# my colours\r\n[FONT]\r\n; a face\r\nFACENAME=Helv\r\n",
                 [](Settings& s) { s.faceName = "Helv"; },
                 crlfLines({"[FONT]",
                            "",
                            "FACENAME=Helv",
                            "FONTCOLOUR=-2147483640",
                            "FONTSIZE=8",
                            "",
                            "[POSITION]",
                            "",
                            "POSLEFT=8",
                            "POSBOTTOM=8",
                            "",
                            "[SIZE]",
                            "",
                            "SIZEWIDTH=270",
                            "SIZEHEIGHT=326",
                            "",
                            "[COLOURS]",
                            "",
                            "WINDOWCOLOUR=-2147483643",
                            "CLOCKCOLOUR=-2147483643",
                            "HTTPCOLOUR=0",
                            "HTTPTEXTCOLOUR=16777215",
                            "",
                            "[APPLET]",
                            "",
                            "ALLOWDRAGGING=False",
                            "WEBVIEWER=NETSCAPE.EXE",
                            ""})},
        EdgeCase{"TwoPositionSectionsMerged",
                 "[POSITION]\r\nPOSBOTTOM=6\r\n[SIZE]\r\nSIZEWIDTH=300\r\n"
                 "[POSITION]\r\nPOSLEFT=5\r\nPOSBOTTOM=9\r\n",
                 [](Settings& s) {
                     // POSLEFT is found although it stands in the second [POSITION]. POSBOTTOM
                     // occurs twice and the first, 6, wins; the 9 is still kept in the merged
                     // section.
                     s.posLeft = 5;
                     s.posBottom = 6;
                     s.sizeWidth = 300;
                 },
                 crlfLines({"[POSITION]",
                            "",
                            "POSBOTTOM=6",
                            "POSLEFT=5",
                            "POSBOTTOM=9",
                            "",
                            "[SIZE]",
                            "",
                            "SIZEWIDTH=300",
                            "SIZEHEIGHT=326",
                            "",
                            "[COLOURS]",
                            "",
                            "WINDOWCOLOUR=-2147483643",
                            "CLOCKCOLOUR=-2147483643",
                            "HTTPCOLOUR=0",
                            "HTTPTEXTCOLOUR=16777215",
                            "",
                            "[FONT]",
                            "",
                            "FONTCOLOUR=-2147483640",
                            "FACENAME=Tms Rmn",
                            "FONTSIZE=8",
                            "",
                            "[APPLET]",
                            "",
                            "ALLOWDRAGGING=False",
                            "WEBVIEWER=NETSCAPE.EXE",
                            ""})},
        EdgeCase{"KeysWithoutSectionNeverReadButKeptFirst", "POSLEFT=100\r\nother=x\r\n",
                 [](Settings&) {}, "POSLEFT=100\r\nother=x\r\n\r\n" + defaultsFile}),
    [](const auto& row) { return std::string(row.param.name); });

// The last extension of the file name gives way to .INI, or .INI is added when there is none. Dots
// in a directory do not count, so /opt/x.y/linvara keeps its folder, and a final dot is an empty
// extension. A relative path is completed from the current directory.
TEST(SettingsFilePath, IniBesideTheProgram)
{
    const struct
    {
        const char* executable;
        std::filesystem::path expected;
    } cases[] = {
        {"/opt/x.y/linvara", "/opt/x.y/linvara.INI"},
        {"/opt/a/prog.exe", "/opt/a/prog.INI"},
        {"/opt/a/prog.tar.gz", "/opt/a/prog.tar.INI"},
        {"/opt/a/prog.", "/opt/a/prog.INI"},
        {"bin.d/linvara", std::filesystem::current_path() / "bin.d/linvara.INI"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settingsFilePath(c.executable), c.expected) << c.executable;
}

} // namespace
