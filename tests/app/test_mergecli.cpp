// The program's --merge, run as a process without a display on tree folders
// of the test's own.
#include "tests/support/programrun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Outcome = ProgramRun;

// Runs the program in `dir` with nothing of the test's environment but PATH
// and HOME.
Outcome linvara(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), LINVARA_PROGRAM);
    return runProgram(dir, std::move(args), {"PATH=/usr/bin:/bin", "HOME=/nonexistent"},
                      dir / ".." / (dir.filename().string() + ".out"));
}

// A tree folder from stored texts, one tab per level.
void writeTree(const fs::path& dir, const std::vector<std::string>& lines)
{
    fs::create_directories(dir);
    std::string names;
    std::string urls;
    for (const std::string& line : lines) {
        names += line.substr(0, line.find('=')) + "\r\n";
        urls += line + "\r\n";
    }
    writeBytes(dir / "NameTree.dat", names);
    writeBytes(dir / "UrlTree.dat", urls);
}

class MergeCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeTree(dir / "base", {"Work", "\tWiki=http://wiki/", "\tMail=http://mail/",
                                 "Café=http://café.example/?a=1&b=2"});
        // This machine killed the café; the other renamed Mail and added News.
        writeTree(tree(), {"Work", "\tWiki=http://wiki/", "\tMail=http://mail/"});
        writeTree(dir / "other", {"Work", "\tWiki=http://wiki/", "\tPost=http://mail/",
                                  "Café=http://café.example/?a=1&b=2", "News=http://news/"});
    }
    fs::path tree() const { return dir / "tree"; }

    ScratchDir dir;
};

TEST_F(MergeCommand, ThreeWayMergeIsSavedWithThePreviousTreeKept)
{
    const std::string before = readBytes(tree() / "UrlTree.dat");
    const Outcome run = linvara(tree(), {"--merge", "../other", "--base", "../base"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Merged ../other into the tree\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readBytes(tree() / "UrlTree.dat"),
              "Work\r\n\tWiki=http://wiki/\r\n\tPost=http://mail/\r\nNews=http://news/\r\n");
    EXPECT_EQ(readBytes(tree() / "NameTree.dat"), "Work\r\n\tWiki\r\n\tPost\r\nNews\r\n");
    EXPECT_EQ(readBytes(tree() / "UrlTree.bak"), before);

    // Merged once more, nothing is new.
    const Outcome again = linvara(tree(), {"--merge", "../other", "--base", "../base"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "The tree holds all of ../other already\n");
}

TEST_F(MergeCommand, WithoutABaseAUnionAndConflictsOnStderr)
{
    const Outcome run = linvara(tree(), {"--merge", (dir / "other").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readBytes(tree() / "UrlTree.dat"),
              "Work\r\n\tWiki=http://wiki/\r\n\tMail=http://mail/\r\n\tPost=http://mail/\r\n"
              "Café=http://café.example/?a=1&b=2\r\nNews=http://news/\r\n");

    // Both changed the wiki's address: both kept, the conflict listed, 0.
    writeTree(dir / "base2", {"Wiki=http://wiki/"});
    writeTree(dir / "ours2", {"Wiki=http://wiki.one/"});
    writeTree(dir / "theirs2", {"Wiki=http://wiki.two/"});
    const Outcome clash = linvara(dir / "ours2", {"--merge", "../theirs2", "--base", "../base2"});
    EXPECT_EQ(clash.status, 0) << clash.err;
    EXPECT_EQ(clash.out, "Merged ../theirs2 into the tree, with 1 conflict\n");
    EXPECT_EQ(clash.err, "linvara: conflict: \"Wiki=http://wiki/\" became "
                         "\"Wiki=http://wiki.one/\" here and \"Wiki=http://wiki.two/\" in the "
                         "files; both are kept\n");
    EXPECT_EQ(readBytes(dir / "ours2" / "UrlTree.dat"),
              "Wiki=http://wiki.one/\r\nWiki=http://wiki.two/\r\n");
}

struct Failure
{
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
};

void PrintTo(const Failure& row, std::ostream* out)
{
    *out << row.name;
}

class MergeFailures : public MergeCommand, public ::testing::WithParamInterface<Failure>
{};

TEST_P(MergeFailures, SayWhyAndChangeNothing)
{
    fs::create_directories(dir / "half");
    writeBytes(dir / "half" / "NameTree.dat", "Work\r\n");
    writeTree(dir / "bad", {"Work"});
    writeBytes(dir / "bad" / "NameTree.dat", "Work\r\n\tMore\r\n");
    const auto before = folderContents(tree());
    const Outcome run = linvara(tree(), GetParam().args);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    EXPECT_EQ(folderContents(tree()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeFailures,
    ::testing::Values(
        Failure{"OtherHalfThere", {"--merge", "../half"}, 1, "UrlTree.dat is missing"},
        Failure{"OtherMissing", {"--merge", "../none"}, 1, "Cannot read the tree in ../none"},
        Failure{"BaseFilesDiffer",
                {"--merge", "../other", "--base", "../bad"},
                1,
                "Cannot read the tree in ../bad"},
        Failure{"TreeFolderMissing",
                {"--merge", "../other", "--tree-dir", "../none"},
                1,
                "does not exist"},
        Failure{"BaseWithoutMerge", {"--base", "../base"}, 2, "--base goes with --merge"},
        Failure{"MergeWithoutFolder", {"--merge"}, 2, "Missing value"},
        Failure{"MergeAndImport",
                {"--merge", "../other", "--import", "x.html"},
                2,
                "without --export, --import"},
        Failure{"TwoMerges", {"--merge", "../other", "--merge", "../base"}, 2, "one --merge"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
