#include "tree/asciiinifile.h"

#include "tests/support/scratchdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace std::string_literals;

struct ParseCase
{
    const char* name;
    std::string input;
    std::string written;
};

void PrintTo(const ParseCase& row, std::ostream* out)
{
    *out << row.name;
}

class IniParse : public ::testing::TestWithParam<ParseCase>
{};

TEST_P(IniParse, WritesBackAsExpected)
{
    EXPECT_EQ(TAsciiIniFile::fromText(GetParam().input).text(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, IniParse,
    ::testing::Values(
        ParseCase{"Empty", "", ""},
        ParseCase{"EveryLineEnd", "[A]\r\nk1=1\nk2=2\rk3=3\n\rk4=4",
                  "[A]\r\n\r\nk1=1\r\nk2=2\r\nk3=3\r\nk4=4\r\n\r\n"},
        ParseCase{"EmptyLinesSkipped", "\r\n\r\n[A]\r\n\r\n\r\nk=1\r\n\r\n",
                  "[A]\r\n\r\nk=1\r\n\r\n"},
        ParseCase{"CommentsDropped", "#c=0\r\n[A]\r\n;k=1\r\n%k=2\r\nk=3\r\n",
                  "[A]\r\n\r\nk=3\r\n\r\n"},
        ParseCase{"CommentMarkOnlyAtLineStart", "[A]\r\n ;k=1\r\n", "[A]\r\n\r\n;k=1\r\n\r\n"},
        ParseCase{"OnlySpacesTrimmed", "[A]\r\n  key  =  a b  \r\n\tk\t= \tv\t \r\n",
                  "[A]\r\n\r\nkey=a b\r\n\tk\t=\tv\t\r\n\r\n"},
        ParseCase{"FirstEqualsSplits", "[A]\r\nk = a = b\r\n", "[A]\r\n\r\nk=a = b\r\n\r\n"},
        ParseCase{"NoEqualsGivesEmptyValue", "[A]\r\n  flag  \r\n", "[A]\r\n\r\nflag=\r\n\r\n"},
        // Not empty, so a key line: an empty key with an empty value.
        ParseCase{"BlankLineIsKeyLine", "[A]\r\n   \r\n", "[A]\r\n\r\n=\r\n\r\n"},
        ParseCase{"SectionHeader", "[ My Sec ]rest=1\r\nk=1\r\n[open\r\nj=2\r\n",
                  "[ My Sec ]\r\n\r\nk=1\r\n\r\n[open]\r\n\r\nj=2\r\n\r\n"},
        ParseCase{"EmptySectionKept", "[A]\r\n[B]\r\nk=1\r\n",
                  "[A]\r\n\r\n\r\n[B]\r\n\r\nk=1\r\n\r\n"},
        ParseCase{"SectionsMergeIgnoringCase", "[Pos]\r\na=1\r\n[B]\r\nb=1\r\n[POS]\r\nc=2\r\n",
                  "[Pos]\r\n\r\na=1\r\nc=2\r\n\r\n[B]\r\n\r\nb=1\r\n\r\n"},
        ParseCase{"DuplicateKeysKept", "[A]\r\nk=1\r\nK=2\r\n", "[A]\r\n\r\nk=1\r\nK=2\r\n\r\n"},
        ParseCase{"KeysBeforeAnySectionFirstWithoutHeader", "a=1\r\n[S]\r\nb=2\r\n[]\r\nc=3\r\n",
                  "a=1\r\nc=3\r\n\r\n[S]\r\n\r\nb=2\r\n\r\n"},
        ParseCase{"LongLinesCut",
                  "[A]\r\nk=" + std::string(300, 'v') + "\r\n[" + std::string(300, 'n'),
                  "[A]\r\n\r\nk=" + std::string(253, 'v') + "\r\n\r\n[" + std::string(254, 'n') +
                      "]\r\n\r\n\r\n"},
        ParseCase{"BytesKept", "[A]\r\nk\0=\xE4\x1A\r\n"s, "[A]\r\n\r\nk\0=\xE4\x1A\r\n\r\n"s}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(IniLookup, MatchesNamesIgnoringCaseOfAsciiLettersOnly)
{
    const auto file = TAsciiIniFile::fromText("[Sec]\r\nKey=first\r\nKEY=second\r\nEmpty=\r\n"
                                              "[\xC4x]\r\nk=found\r\n");
    EXPECT_EQ(file.readString("SEC", "key", "d"), "first");
    EXPECT_EQ(file.readString("sec", "KEY", "d"), "first");
    EXPECT_EQ(file.readString("Sec", "Empty", "d"), "");
    EXPECT_EQ(file.readString("Sec", "Missing", "d"), "d");
    EXPECT_EQ(file.readString("Se", "Key", "d"), "d");
    EXPECT_EQ(file.readString("Sec", "Ke", "d"), "d");
    EXPECT_EQ(file.readString("Missing", "Key", "d"), "d");
    EXPECT_EQ(file.readString("\xC4X", "K", "d"), "found");
    // 0xE4 is the lower case of 0xC4 in Latin-1, but the code page is not ours to assume.
    EXPECT_EQ(file.readString("\xE4x", "k", "d"), "d");
}

TEST(IniWrite, ReplacesFirstKeyOrAppendsInFirstSpelling)
{
    auto file = TAsciiIniFile::fromText("[pos]\r\nleft=1\r\nLEFT=2\r\n");
    EXPECT_FALSE(file.modified());
    file.writeString("POS", "Left", "3");
    file.writeString("Pos", "top", "4");
    file.writeString("Size", "w", "5");
    file.writeInteger("SIZE", "n", INT_MIN);
    file.writeBool("size", "b", true);
    file.writeBool("size", "c", false);
    file.writeString("size", "long", std::string(300, 'x'));
    EXPECT_TRUE(file.modified());
    EXPECT_EQ(file.readString("pos", "left", ""), "3");
    EXPECT_EQ(file.text(), "[pos]\r\n\r\nleft=3\r\nLEFT=2\r\ntop=4\r\n\r\n"
                           "[Size]\r\n\r\nw=5\r\nn=-2147483648\r\nb=True\r\nc=False\r\nlong=" +
                               std::string(255, 'x') + "\r\n\r\n");
}

struct IntegerCase
{
    const char* name;
    const char* text;
    std::optional<int> value; // none: counts as missing
};

void PrintTo(const IntegerCase& row, std::ostream* out)
{
    *out << row.name;
}

class IniInteger : public ::testing::TestWithParam<IntegerCase>
{};

TEST_P(IniInteger, ReadsValueOrDefault)
{
    auto file = TAsciiIniFile::fromText("");
    file.writeString("S", "k", GetParam().text);
    // Two defaults, so that a value equal to one default cannot pass for missing.
    for (const int def : {12345, -777}) {
        EXPECT_EQ(file.readInteger("S", "k", def), GetParam().value.value_or(def)) << def;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IniInteger,
    ::testing::Values(
        IntegerCase{"Zero", "0", 0}, IntegerCase{"Plain", "8", 8},
        IntegerCase{"Negative", "-2147483643", -2147483643}, IntegerCase{"Plus", "+42", 42},
        IntegerCase{"LeadingZeros", "007", 7}, IntegerCase{"MinusZero", "-0", 0},
        IntegerCase{"Max", "2147483647", INT_MAX}, IntegerCase{"Min", "-2147483648", INT_MIN},
        IntegerCase{"AboveMax", "2147483648", std::nullopt},
        IntegerCase{"BelowMin", "-2147483649", std::nullopt},
        IntegerCase{"FarTooLong", "99999999999999999999", std::nullopt},
        IntegerCase{"Hex", "$1F", 31}, IntegerCase{"HexLower", "$ff", 255},
        IntegerCase{"HexSystemColour", "$80000005", -2147483643},
        IntegerCase{"HexAllOnes", "$FFFFFFFF", -1}, IntegerCase{"HexLeadingZeros", "$00000010", 16},
        IntegerCase{"HexNineDigits", "$123456789", std::nullopt},
        IntegerCase{"HexNoDigits", "$", std::nullopt},
        IntegerCase{"HexBadDigit", "$1G", std::nullopt},
        IntegerCase{"SignedHex", "-$1", std::nullopt}, IntegerCase{"CPrefix", "0x10", std::nullopt},
        IntegerCase{"Empty", "", std::nullopt}, IntegerCase{"SignOnly", "-", std::nullopt},
        IntegerCase{"TwoSigns", "+-1", std::nullopt},
        IntegerCase{"SpaceInside", "1 2", std::nullopt},
        IntegerCase{"LeadingSpace", " 1", std::nullopt},
        IntegerCase{"TrailingJunk", "12a", std::nullopt},
        IntegerCase{"Fraction", "1.5", std::nullopt}, IntegerCase{"Letters", "abc", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(IniBool, ReadsTrueOrFalseInAnyCaseElseDefault)
{
    const struct
    {
        const char* text;
        std::optional<bool> value;
    } cases[] = {{"True", true},       {"TRUE", true},          {"tRuE", true},
                 {"False", false},     {"FALSE", false},        {"false", false},
                 {"1", std::nullopt},  {"0", std::nullopt},     {"yes", std::nullopt},
                 {"", std::nullopt},   {" True", std::nullopt}, {"Truex", std::nullopt},
                 {"Tru", std::nullopt}};
    for (const auto& c : cases) {
        auto file = TAsciiIniFile::fromText("");
        file.writeString("S", "k", c.text);
        for (const bool def : {false, true}) {
            EXPECT_EQ(file.readBool("S", "k", def), c.value.value_or(def))
                << '"' << c.text << "\" default " << def;
        }
    }
}

class IniFileOnDisk : public ::testing::Test
{
protected:
    ScratchDir m_dir;
    std::filesystem::path m_ini = m_dir / "linvara.INI";
};

TEST_F(IniFileOnDisk, MissingFileIsCreatedOnlyByAWritingClose)
{
    {
        TAsciiIniFile file(m_ini);
        EXPECT_TRUE(file.sections().empty());
        EXPECT_FALSE(std::filesystem::exists(m_ini));
        file.close();
        EXPECT_FALSE(std::filesystem::exists(m_ini));
    }
    TAsciiIniFile file(m_ini);
    file.writeInteger("POSITION", "POSLEFT", -3);
    file.close();
    EXPECT_FALSE(file.modified());
    EXPECT_EQ(readBytes(m_ini), "[POSITION]\r\n\r\nPOSLEFT=-3\r\n\r\n");
    EXPECT_EQ(entryNames(m_dir.path()), std::set<std::string>{"linvara.INI"});
}

TEST_F(IniFileOnDisk, FileThatCanBeNeitherReadNorCreatedCannotBeOpened)
{
    writeBytes(m_dir / "plain", "x");
    std::filesystem::create_directory(m_dir / "dir.INI");
    // Root may write anywhere, so these fail for reasons that hold for everybody.
    for (const auto& path :
         {m_dir / "no" / "such" / "dir" / "x.INI", m_dir / "plain" / "x.INI", m_dir / "dir.INI"}) {
        try {
            TAsciiIniFile file(path);
            ADD_FAILURE() << "opened " << path;
        } catch (const EIniFileError& e) {
            EXPECT_STREQ(e.what(), "Cannot open ini-file");
        }
    }
    EXPECT_EQ(entryNames(m_dir.path()), (std::set<std::string>{"dir.INI", "plain"}));
}

TEST_F(IniFileOnDisk, OnlyAWriteMakesCloseTouchTheFile)
{
    const std::string original = "; kept unless written\r\n[A]\nk = 1\n";
    writeBytes(m_ini, original);
    {
        TAsciiIniFile file(m_ini);
        EXPECT_EQ(file.readInteger("a", "K", 0), 1);
        file.close();
        EXPECT_EQ(readBytes(m_ini), original);
    }
    {
        TAsciiIniFile file(m_ini);
        file.writeString("A", "k", "2");
        // Destroyed without close: an error path must not write half-made settings.
    }
    EXPECT_EQ(readBytes(m_ini), original);

    TAsciiIniFile file(m_ini);
    file.writeString("A", "k", "1");
    file.close();
    EXPECT_EQ(readBytes(m_ini), "[A]\r\n\r\nk=1\r\n\r\n");
}

TEST_F(IniFileOnDisk, ReplacedFileKeepsPermissionsAndLink)
{
    std::filesystem::create_directory(m_dir / "real");
    const auto real = m_dir / "real" / "x.INI";
    writeBytes(real, "[A]\r\nk=1\r\n");
    ::chmod(real.c_str(), 0604);
    std::filesystem::create_symlink("real/x.INI", m_ini);

    TAsciiIniFile file(m_ini);
    file.writeString("A", "k", "2");
    file.close();

    EXPECT_TRUE(std::filesystem::is_symlink(m_ini));
    EXPECT_EQ(readBytes(real), "[A]\r\n\r\nk=2\r\n\r\n");
    struct stat st = {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(entryNames(m_dir / "real"), std::set<std::string>{"x.INI"});
    EXPECT_EQ(entryNames(m_dir.path()), (std::set<std::string>{"linvara.INI", "real"}));
}

// More than the file size limit below, so that the write stops part way.
void writeMuch(TAsciiIniFile& file)
{
    for (int i = 0; i < 40; ++i)
        file.writeString("BIG", "KEY" + std::to_string(i), std::string(200, 'v'));
}

TEST_F(IniFileOnDisk, CloseThatCannotWriteKeepsTheOldFile)
{
    const std::string original = "[A]\r\n\r\nk=old\r\n\r\n";
    writeBytes(m_ini, original);
    const std::string expected = "Cannot write " + m_ini.string() + ": " + std::strerror(EFBIG);

    // The limit applies to the whole process, so it is set in a child of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{2048, 2048};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int result = 3;
        try {
            TAsciiIniFile file(m_ini);
            writeMuch(file);
            file.close();
            result = 1;
        } catch (const std::system_error& e) {
            result = e.code().value() == EFBIG && e.what() == expected ? 0 : 2;
        } catch (...) {
        }
        ::_exit(result);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no error, 2: other error or message, 3: other failure";

    EXPECT_EQ(readBytes(m_ini), original);
    EXPECT_EQ(entryNames(m_dir.path()), std::set<std::string>{"linvara.INI"});
}

TEST_F(IniFileOnDisk, CloseThatCannotReplaceRaisesAndCleansUp)
{
    TAsciiIniFile file(m_ini);
    file.writeString("A", "k", "1");
    // Something else took the name in the meantime.
    std::filesystem::create_directory(m_ini);
    writeBytes(m_ini / "inside", "x");
    try {
        file.close();
        ADD_FAILURE() << "closed";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EISDIR);
        EXPECT_EQ(std::string(e.what()),
                  "Cannot write " + m_ini.string() + ": " + std::strerror(EISDIR));
    }
    EXPECT_TRUE(file.modified());
    EXPECT_EQ(entryNames(m_dir.path()), std::set<std::string>{"linvara.INI"});
    EXPECT_EQ(entryNames(m_ini), std::set<std::string>{"inside"});
}

} // namespace
