// The program's --export, --import, --help and --version, run as a process
// without a display, on tree files in a directory of the test's own.
#include "tests/bookmarks/bookmarktesting.h"
#include "tests/support/programrun.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Outcome = ProgramRun;

// Runs the program in `dir` with no display and nothing of the test's
// environment but PATH and HOME; as uid 65534 when `asNobody`.
Outcome linvara(const fs::path& dir, std::vector<std::string> args, bool asNobody = false)
{
    args.insert(args.begin(), LINVARA_PROGRAM);
    return runProgram(dir, std::move(args), {"PATH=/usr/bin:/bin", "HOME=/nonexistent"},
                      dir / ".." / (dir.filename().string() + ".out"), asNobody);
}

const char* const Names = "Links\r\n"
                          "\tQt & <docs>\r\n"
                          "\tSearch\r\n"
                          "\t\tFind \"this\"\r\n"
                          "Caf\xC3\xA9\r\n";
const char* const Urls = "Links\r\n"
                         "\tQt & <docs>=https://doc.qt.io/\r\n"
                         "\tSearch\r\n"
                         "\t\tFind \"this\"=https://example.com/?q=a&b=2#x\r\n"
                         "Caf\xC3\xA9=https://caf\xC3\xA9.example/\r\n";

class CommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(dir / "tree");
        writeBytes(tree() / "NameTree.dat", Names);
        writeBytes(tree() / "UrlTree.dat", Urls);
    }
    fs::path tree() const { return dir / "tree"; }

    ScratchDir dir;
};

TEST_F(CommandLine, ExportWritesTheTreeInTheFormatOfTheExtensionAndLeavesTheTreeFiles)
{
    const std::string expected = "[Links]\n"
                                 "  Qt & <docs> <https://doc.qt.io/>\n"
                                 "  [Search]\n"
                                 "    Find \"this\" <https://example.com/?q=a&b=2#x>\n"
                                 "Caf\xC3\xA9 <https://caf\xC3\xA9.example/>\n";
    const auto before = folderContents(tree());
    for (const char* file : {"out.html", "out.HTM", "out.xbel"}) {
        const Outcome run = linvara(tree(), {"--export", (dir / file).string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "3 links in 2 folders exported to " + (dir / file).string() + "\n");
        EXPECT_EQ(layout(readBookmarkFile(dir / file)), expected) << file;
    }
    EXPECT_EQ(folderContents(tree()), before);
}

TEST_F(CommandLine, WorksOnTheTreeFolderTheCommandLineNames)
{
    const Outcome run = linvara(dir.path(), {"--tree-dir", "tree", "--export", "out.html"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "3 links in 2 folders exported to out.html\n");
    EXPECT_EQ(readBookmarkFile(dir / "out.html").children.size(), 2u);
}

TEST_F(CommandLine, ImportAddsAFolderAndSavesByTheSaveProtocol)
{
    writeBytes(
        dir / "bookmarks.html",
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<DL><p>\n"
        "<DT><H3>Work</H3>\n<DL><p>\n<DT><A HREF=\"https://w.example/?a=1&amp;b=2\">W=1</A>\n"
        "<DT><A HREF=\"place:sort=8\">Recent</A>\n</DL><p>\n"
        "<DT><A HREF=\"https://top.example/\">Top</A>\n</DL><p>\n");
    const Outcome run = linvara(tree(), {"--import", (dir / "bookmarks.html").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    // The day is the program's; the rest of the name is checked here.
    const std::size_t open = run.out.find('"') + 1;
    const std::string folder = run.out.substr(open, run.out.find('"', open) - open);
    EXPECT_EQ(folder.substr(0, 29), "Imported from bookmarks.html ");
    EXPECT_EQ(folder.size(), 39u);
    EXPECT_EQ(run.out, "2 links in 1 folder imported into \"" + folder +
                           "\"; 1 entry skipped; 1 name holds \"=\", kept in UrlTree.dat as "
                           "\"\uFF1D\"\n");
    EXPECT_EQ(run.err, "linvara: skipped Work/Recent: a query of the browser, not a link\n");
    EXPECT_EQ(readBytes(tree() / "NameTree.dat"),
              std::string(Names) + folder + "\r\n\tWork\r\n\t\tW=1\r\n\tTop\r\n");
    EXPECT_EQ(readBytes(tree() / "UrlTree.dat"), std::string(Urls) + folder +
                                                     "\r\n\tWork\r\n\t\tW\uFF1D1=https://w.example/"
                                                     "?a=1&b=2\r\n\tTop=https://top.example/\r\n");
    EXPECT_EQ(readBytes(tree() / "NameTree.bak"), Names);
    EXPECT_EQ(readBytes(tree() / "UrlTree.bak"), Urls);
}

TEST_F(CommandLine, ImportIntoAFolderWithoutATreeStartsOne)
{
    fs::create_directory(dir / "new");
    writeBytes(dir / "b.xbel", "<?xml version=\"1.0\"?><xbel version=\"1.0\"><bookmark "
                               "href=\"https://x.example/\"><title>X</title></bookmark></xbel>");
    const Outcome run = linvara(dir / "new", {"--import", (dir / "b.xbel").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(dir / "new" / "UrlTree.dat").substr(0, 21), "Imported from b.xbel ");
    EXPECT_NE(readBytes(dir / "new" / "UrlTree.dat").find("\r\n\tX=https://x.example/\r\n"),
              std::string::npos);
}

struct Failure
{
    const char* name;
    std::vector<std::string> args;                    // "@" stands for the scratch dir
    std::function<void(const fs::path& dir)> prepare; // beside the tree folder
    const char* message;                              // part of standard error
    bool asNobody = false;
};

class CommandLineFailures : public ::testing::TestWithParam<Failure>
{};

TEST_P(CommandLineFailures, SayWhyExitNonZeroAndChangeNothing)
{
    ScratchDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directory(tree);
    writeBytes(tree / "NameTree.dat", Names);
    writeBytes(tree / "UrlTree.dat", Urls);
    writeBytes(dir / "garbage.html", std::string("\x7f"
                                                 "ELF\x02\x01\x01\0\0\0 not bookmarks",
                                                 26));
    writeBytes(dir / "good.html", "<DL><p><DT><A HREF=\"https://good.example/\">Good</A></DL><p>");
    if (GetParam().prepare)
        GetParam().prepare(dir.path());
    if (GetParam().asNobody) {
        // The process without root's rights must reach the tree.
        fs::permissions(dir.path(), fs::perms::all);
        fs::permissions(tree, fs::perms::all);
    }
    std::vector<std::string> args;
    for (std::string a : GetParam().args) {
        if (a.front() == '@')
            a = dir.path().string() + a.substr(1);
        args.push_back(a);
    }
    const auto before = folderContents(tree);
    const Outcome run = linvara(tree, args, GetParam().asNobody);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.status, -1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.substr(0, 9), "linvara: ") << run.err;
    EXPECT_EQ(folderContents(tree), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineFailures,
    ::testing::Values(
        Failure{"MissingFile", {"--import", "@/missing.html"}, {}, "No such file or directory"},
        Failure{"Directory", {"--import", "@"}, {}, "is a directory"},
        Failure{"Garbage", {"--import", "@/garbage.html"}, {}, "no bookmarks"},
        Failure{"EmptyFile",
                {"--import", "@/empty.html"},
                [](const fs::path& d) { writeBytes(d / "empty.html", ""); },
                "no bookmarks"},
        Failure{"TruncatedXbel",
                {"--import", "@/cut.xbel"},
                [](const fs::path& d) {
                    writeBytes(d / "cut.xbel", "<?xml version=\"1.0\"?><xbel version=\"1.0\">"
                                               "<bookmark href=\"https://x/\"><title>X</ti");
                },
                "XBEL"},
        Failure{"UnreadableFile",
                {"--import", "@/good.html"},
                [](const fs::path& d) { fs::permissions(d / "good.html", fs::perms::owner_write); },
                "Permission denied",
                true},
        Failure{"TreeHalfThere",
                {"--import", "@/good.html"},
                [](const fs::path& d) { fs::remove(d / "tree" / "UrlTree.dat"); },
                "UrlTree.dat is missing"},
        Failure{"TreeUnreadable",
                {"--import", "@/good.html"},
                [](const fs::path& d) {
                    writeBytes(d / "tree" / "NameTree.dat", "Top\r\n\t\t\tToo deep\r\n");
                    writeBytes(d / "tree" / "UrlTree.dat", "Top\r\n\t\t\tToo deep\r\n");
                },
                "Cannot read the tree"},
        Failure{"TreeFilesDiffer",
                {"--import", "@/good.html"},
                [](const fs::path& d) { writeBytes(d / "tree" / "UrlTree.dat", "Links\r\n"); },
                "do not match"},
        Failure{"ExportWithoutTree",
                {"--export", "@/out.html"},
                [](const fs::path& d) {
                    fs::remove(d / "tree" / "NameTree.dat");
                    fs::remove(d / "tree" / "UrlTree.dat");
                },
                "NameTree.dat is missing"},
        Failure{"ExportUnknownExtension", {"--export", "@/out.txt"}, {}, ".html"},
        Failure{"ExportIntoMissingFolder",
                {"--export", "@/no/such/out.html"},
                {},
                "No such file or directory"},
        Failure{"NoFileGiven", {"--import"}, {}, "Missing value"},
        Failure{"BothGiven",
                {"--import", "@/good.html", "--export", "@/x.html"},
                {},
                "one --export or one --import"}),
    [](const auto& row) { return row.param.name; });

TEST(CommandLineText, HelpAndVersionNeedNoDisplay)
{
    ScratchDir dir;
    const Outcome help = linvara(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--export <file>"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--import <file>"), std::string::npos) << help.out;
    const Outcome version = linvara(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.substr(0, 8), "Linvara ") << version.out;
    EXPECT_TRUE(entryNames(dir.path()).empty());
}

} // namespace
