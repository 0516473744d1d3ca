// The link a dropped item becomes: its stored text, and the first line of a
// dropped file.
#include "dragdrop/droppedlink.h"
#include "tests/dragdrop/dragdatatesting.h"
#include "tests/support/scratchdir.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace {

// Checks how a dropped item becomes one stored line, a title, "=" and an address, and how a
// dropped file supplies that address. FirstLine writes bytes into a scratch directory and compares
// what firstLineOf reads back; the StoredText table runs storedTextOf on items built in memory,
// and the last test joins the two with real files. MakerSite is the address expected when the file
// is missing, while a file that exists but is empty, unreadable or not a regular file gives an
// empty address.
const std::string MakerSite = "http://www.corvenna.example/";

class FirstLine : public ::testing::Test
{
protected:
    std::string of(const std::string& name, std::string_view bytes)
    {
        writeBytes(dir / name, bytes);
        return firstLineOf((dir / name).string());
    }
    ScratchDir dir;
};

TEST_F(FirstLine, IsTheFileUpToItsLineEnd)
{
    EXPECT_EQ(of("lf", "http://a.example/\nnext\n"), "http://a.example/");
    EXPECT_EQ(of("crlf", "http://a.example/\r\nnext\r\n"), "http://a.example/");
    EXPECT_EQ(of("unended", "http://a.example/"), "http://a.example/");
    // An empty first line is the answer; the search does not go on to the address on the second
    // line.
    EXPECT_EQ(of("blank first", "\nhttp://a.example/\n"), "");
    EXPECT_EQ(of("empty", ""), "");
    // Nine bytes past the limit are dropped and exactly MaxStoredLength remain. The 4000-byte line
    // below comes back whole, so the limit may not fall under 4000.
    EXPECT_EQ(of("long", std::string(MaxStoredLength + 9, 'x') + "\n"),
              std::string(MaxStoredLength, 'x'));
    EXPECT_EQ(of("4000", std::string(4000, 'y') + "\r\n"), std::string(4000, 'y'));
}

TEST_F(FirstLine, OfAMissingFileIsTheMakersSite)
{
    EXPECT_EQ(firstLineOf((dir / "gone").string()), MakerSite);
    EXPECT_EQ(firstLineOf((dir / "gone" / "deeper").string()), MakerSite);
}

TEST_F(FirstLine, OfWhatIsNoRegularFileIsEmptyAndNeverWaits)
{
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test. The assertion matters because without the pipe the path
    // would count as missing and give MakerSite.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(firstLineOf((dir / "pipe").string()), "");
    EXPECT_EQ(firstLineOf(dir.path().string()), "");
    // This device never ends and never delivers a line end, so it has to be turned down by its
    // type.
    EXPECT_EQ(firstLineOf("/dev/zero"), "");
}

TEST_F(FirstLine, OfAFileThatCannotBeReadIsEmpty)
{
    namespace fs = std::filesystem;
    writeBytes(dir / "secret", "http://secret.example/\n");
    fs::permissions(dir / "secret", fs::perms::none);
    // Others need search permission on the directory, or the child under its new user id would
    // fail to reach the file at all instead of failing to read it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    // Root reads anything: the read runs in a child that gives that right up.
    const std::string path = (dir / "secret").string();
    // The ids are changed in a child because giving up root cannot be undone, and the tests that
    // follow still need the original rights.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first, then the group id, then the user id: once the user id is changed, the
        // right to change the other two is gone. A run that is not root skips all three calls.
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(2);
        // access() judges by the real user id, which setuid() called as root changes along with
        // the effective one. A file still readable here would make the result below meaningless,
        // hence a code of its own.
        if (::access(path.c_str(), R_OK) == 0)
            std::_Exit(3);
        // _Exit runs no destructors or exit handlers, so the child leaves the parent's fixture and
        // test output alone.
        std::_Exit(firstLineOf(path).empty() ? 0 : 1);
    }
    // If waitpid fails, -1 stays here; WIFEXITED is false for it, so the assertion below fails
    // instead of reading a made-up exit code.
    int status = -1;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not empty, 2: could not drop root, 3: readable";
}

struct Stored
{
    // Also becomes the test's name through the generator at the end of the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    TDragData item;
    std::string text;
};

// GoogleTest uses this to print the parameter, which keeps long addresses out of the test listing.
std::ostream& operator<<(std::ostream& out, const Stored& s)
{
    return out << s.name;
}

class StoredText : public ::testing::TestWithParam<Stored>
{};

TEST_P(StoredText, Is)
{
    EXPECT_EQ(storedTextOf(GetParam().item), GetParam().text);
}

// The default container does not exist, so an item made without one takes the missing-file path
// and is stored with MakerSite.
TDragData fileNamed(const char* name, const char* container = "/nowhere/at/all/")
{
    return droppedFile(ikTextFile, "text/plain", container, name);
}

// Every row follows the rule that the first plain "=" ends the title. In TitleIsCleaned the
// leading blank and tab are dropped, CR and LF become one blank each, and the closing \x1a becomes
// a blank that stays, giving "Two  lines ". The address is treated differently: its "=" signs stay
// as they are, and only its line ends turn into blanks.
INSTANTIATE_TEST_SUITE_P(
    Items, StoredText,
    ::testing::Values(
        Stored{"TitleThenAddress",
               droppedLink("_NETSCAPE_URL", "http://a.example/?a=1&b=2", "Title"),
               "Title=http://a.example/?a=1&b=2"},
        Stored{"EmptyTitle", droppedLink("text/plain", "http://a.example/", ""),
               "=http://a.example/"},
        // The name keeps its "=" as a look-alike, so the whole address follows it.
        Stored{"TitleWithEquals", droppedLink("_NETSCAPE_URL", "http://a.example/?q=1", "x=y=z"),
               "x\uFF1Dy\uFF1Dz=http://a.example/?q=1"},
        Stored{"TitleIsCleaned",
               droppedLink("_NETSCAPE_URL", "http://a.example/", " \tTwo\r\nlines\x1a"),
               "Two  lines =http://a.example/"},
        Stored{"AddressLineEndsBecomeBlanks", droppedLink("text/plain", "a\r\nb", "T"), "T=a  b"},
        Stored{"LongAddressWhole", droppedLink("text/plain", std::string(4000, 'a').c_str(), "T"),
               "T=" + std::string(4000, 'a')},
        // A link titled with its own address is still a link.
        Stored{"TitleEqualToAddress",
               droppedLink("_NETSCAPE_URL", "http://a.example/", "http://a.example/"),
               "http://a.example/=http://a.example/"},
        Stored{"TreeItemDroppedAsALink", droppedNode("http://a.example/?q=a=b"),
               "=http://a.example/?q=a=b"},
        Stored{"MissingFile", fileNamed("gone.url"), "gone.url=" + MakerSite},
        Stored{"MissingFileWithEqualsInItsName", fileNamed("a=b"), "a\uFF1Db=" + MakerSite}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StoredTextOfAFile, IsItsNameThenItsFirstLine)
{
    ScratchDir dir;
    // The container carries its closing slash, as it does in items read from a real drop.
    const std::string container = dir.path().string() + "/";
    writeBytes(dir / "notes.txt", "http://notes.example/?q=1\r\nsecond\r\n");
    writeBytes(dir / "empty.url", "");
    writeBytes(dir / "k=v.url", "http://kv.example/\n");
    EXPECT_EQ(storedTextOf(fileNamed("notes.txt", container.c_str())),
              "notes.txt=http://notes.example/?q=1");
    // The file is there but has no text, so nothing follows the "="; MakerSite stands in only for
    // a missing file.
    EXPECT_EQ(storedTextOf(fileNamed("empty.url", container.c_str())), "empty.url=");
    EXPECT_EQ(storedTextOf(fileNamed("k=v.url", container.c_str())),
              "k\uFF1Dv.url=http://kv.example/");
}

} // namespace
