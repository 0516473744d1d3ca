#include "app/commandline.h"

#include "tests/support/scratchdir.h"
#include "tree/userfolders.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using TreeFolder = CommandLine::TreeFolder;

QStringList arguments(const std::vector<const char*>& args)
{
    QStringList list{QStringLiteral("/usr/bin/linvara")};
    for (const char* a : args)
        list << QString::fromUtf8(a);
    return list;
}

struct StartCase
{
    const char* name;
    std::vector<const char*> args;
    TreeFolder treeFolder;
    fs::path namedTreeDir;
};

void PrintTo(const StartCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineStart : public ::testing::TestWithParam<StartCase>
{};

TEST_P(CommandLineStart, StartsWithTheTreeFolderAsked)
{
    const auto commandLine = readCommandLine(arguments(GetParam().args));
    ASSERT_FALSE(commandLine.exitCode) << commandLine.message.toStdString();
    EXPECT_EQ(commandLine.treeFolder, GetParam().treeFolder);
    EXPECT_EQ(commandLine.namedTreeDir, GetParam().namedTreeDir);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineStart,
    ::testing::Values(
        StartCase{"None", {}, TreeFolder::Current, {}},
        StartCase{"TreeDir", {"--tree-dir", "/srv/links"}, TreeFolder::Named, "/srv/links"},
        StartCase{"TreeDirWithEquals", {"--tree-dir=my links"}, TreeFolder::Named, "my links"},
        StartCase{
            "TreeDirInUtf8", {"--tree-dir", "Lien\xc3\xa9s"}, TreeFolder::Named, "Lien\xc3\xa9s"},
        StartCase{"DataHome", {"--data-home"}, TreeFolder::DataHome, {}}),
    [](const auto& row) { return std::string(row.param.name); });

struct AnswerCase
{
    const char* name;
    std::vector<const char*> args;
    int exitCode;
    const char* messagePart;
};

void PrintTo(const AnswerCase& row, std::ostream* out)
{
    *out << row.name;
}

class CommandLineAnswer : public ::testing::TestWithParam<AnswerCase>
{};

TEST_P(CommandLineAnswer, EndsWithAMessage)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.01"));
    const auto commandLine = readCommandLine(arguments(GetParam().args));
    ASSERT_TRUE(commandLine.exitCode);
    EXPECT_EQ(*commandLine.exitCode, GetParam().exitCode);
    EXPECT_TRUE(commandLine.message.contains(QString::fromUtf8(GetParam().messagePart)))
        << commandLine.message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineAnswer,
    ::testing::Values(
        AnswerCase{"HelpListsTheTreeDir", {"--help"}, 0, "--tree-dir <dir>"},
        AnswerCase{"HelpListsTheDataHome", {"-h"}, 0, "--data-home"},
        AnswerCase{"HelpWinsOverOtherOptions", {"--data-home", "--help"}, 0, "Usage: linvara"},
        AnswerCase{"Version", {"--version"}, 0, "Linvara 1.01\n"},
        AnswerCase{"UnknownOption", {"--tree"}, 1, "linvara: Unknown option 'tree'."},
        AnswerCase{"TreeDirWithoutFolder", {"--tree-dir"}, 1, "Missing value after '--tree-dir'"},
        AnswerCase{"EmptyTreeDir", {"--tree-dir="}, 1, "--tree-dir needs a folder."},
        AnswerCase{"TwoTreeDirs", {"--tree-dir", "a", "--tree-dir", "b"}, 1, "more than once"},
        AnswerCase{"TwoTreeFolders", {"--tree-dir", "a", "--data-home"}, 1, "give one"},
        AnswerCase{"AFileName", {"NameTree.dat"}, 1, "Unexpected argument 'NameTree.dat'"},
        AnswerCase{"HelpListsExportAndImport", {"--help"}, 0, "--import <file>"},
        AnswerCase{"ExportWithoutFile", {"--export"}, 1, "Missing value after '--export'"},
        AnswerCase{"EmptyImport", {"--import="}, 1, "--import needs a file."},
        AnswerCase{"ExportAndImport",
                   {"--export", "a.html", "--import", "b.html"},
                   1,
                   "Give one --export or one --import."},
        AnswerCase{"HelpListsCheckLinks", {"--help"}, 0, "--check-links"},
        AnswerCase{"CheckLinksWithAnExport",
                   {"--check-links", "--export", "a.html"},
                   2,
                   "Give --check-links without --export or --import."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CommandLineBookmarks, ExportAndImportNameTheirFileBesideATreeFolder)
{
    const auto exporting = readCommandLine(arguments({"--tree-dir", "t", "--export", "out.xbel"}));
    EXPECT_FALSE(exporting.exitCode);
    EXPECT_EQ(exporting.bookmarks, CommandLine::Bookmarks::Export);
    EXPECT_EQ(exporting.bookmarkFile, "out.xbel");
    EXPECT_EQ(exporting.namedTreeDir, "t");
    const auto importing = readCommandLine(arguments({"--import=places.sqlite"}));
    EXPECT_EQ(importing.bookmarks, CommandLine::Bookmarks::Import);
    EXPECT_EQ(importing.bookmarkFile, "places.sqlite");
    EXPECT_EQ(readCommandLine(arguments({})).bookmarks, CommandLine::Bookmarks::None);
    const auto checking = readCommandLine(arguments({"--check-links", "--tree-dir", "t"}));
    EXPECT_FALSE(checking.exitCode);
    EXPECT_TRUE(checking.checkLinks);
    EXPECT_EQ(checking.namedTreeDir, "t");
    EXPECT_FALSE(readCommandLine(arguments({})).checkLinks);
}

TEST(CommandLineWithoutDisplay, OnlyHelpVersionExportAndImportBeforeTheEndOfOptions)
{
    const struct
    {
        std::vector<const char*> argv;
        bool textOnly;
    } cases[] = {
        {{"linvara"}, false},
        {{"linvara", "--help"}, true},
        {{"linvara", "--tree-dir", "x", "-v"}, true},
        {{"linvara", "--version"}, true},
        {{"linvara", "--data-home", "-h"}, true},
        {{"linvara", "--", "--help"}, false},
        {{"linvara", "--helpful"}, false},
        {{"linvara", "-platform", "offscreen"}, false},
        {{"linvara", "--export", "b.html"}, true},
        {{"linvara", "--tree-dir", "x", "--import=b.html"}, true},
        {{"linvara", "--exporter"}, false},
        {{"linvara", "--check-links"}, true},
        {{"linvara", "--tree-dir", "x", "--check-links"}, true},
        {{"linvara", "--check-links=yes"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(worksWithoutDisplay(static_cast<int>(c.argv.size()), c.argv.data()), c.textOnly)
            << c.argv.back();
}

// An installed program in a scratch prefix, for the places of its files.
class CommandLinePlaces : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directories(m_root / "usr/bin");
        fs::create_directories(m_root / "usr/share/applications");
        writeBytes(m_program, "");
        writeBytes(m_root / "usr/share/applications" / (std::string(AppId) + ".desktop"), "");
        m_folders.home = m_root / "home";
    }

    ScratchDir m_root;
    fs::path m_program = m_root / "usr/bin/linvara";
    UserFolders m_folders;
};

TEST_F(CommandLinePlaces, DataHomeMakesBothUserFolders)
{
    const auto places = readCommandLine(arguments({"--data-home"})).places(m_program, m_folders);
    EXPECT_EQ(places.settingsFile, m_root / "home/.config/linvara/linvara.INI");
    EXPECT_EQ(places.treeDir, m_root / "home/.local/share/linvara");
    EXPECT_TRUE(fs::is_directory(m_root / "home/.config/linvara"));
    EXPECT_TRUE(fs::is_directory(m_root / "home/.local/share/linvara"));
    EXPECT_FALSE(fs::exists(places.settingsFile));
}

TEST_F(CommandLinePlaces, WithoutOptionsTheTreeStaysInTheCurrentDirectory)
{
    const auto places = readCommandLine(arguments({})).places(m_program, m_folders);
    EXPECT_EQ(places.treeDir, ".");
    EXPECT_FALSE(fs::exists(m_root / "home/.local"));
}

TEST_F(CommandLinePlaces, ANamedTreeFolderMustExist)
{
    const auto missing = readCommandLine(arguments({"--tree-dir", (m_root / "links").c_str()}));
    EXPECT_THROW(missing.places(m_program, m_folders), std::runtime_error);
    fs::create_directories(m_root / "links");
    EXPECT_EQ(missing.places(m_program, m_folders).treeDir, m_root / "links");
}

TEST_F(CommandLinePlaces, ADataHomeThatCannotBeMadeIsAnError)
{
    m_folders.xdgDataHome = (m_root / "data").string();
    writeBytes(m_root / "data", "a file in the way");
    EXPECT_THROW(readCommandLine(arguments({"--data-home"})).places(m_program, m_folders),
                 fs::filesystem_error);
    EXPECT_EQ(readBytes(m_root / "data"), "a file in the way");
}

} // namespace
