// The XBEL file of a bookmark-sync extension, read and written as the
// extension does, and one sync of a tree with it on real files.
#include "bookmarks/bookmarks.h"
#include "bookmarks/xbelsyncfile.h"
#include "tests/support/scratchdir.h"
#include "tree/linktree.h"
#include "tree/merge.h"
#include "tree/treesync.h"

#include <gtest/gtest.h>

#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const Header =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE xbel PUBLIC \"+//IDN python.org//DTD XML Bookmark Exchange Language 1.0//EN//XML\" "
    "\"http://pyxml.sourceforge.net/topics/dtds/xbel.dtd\">\n"
    "<xbel version=\"1.0\">\n"
    "<!--- highestId :";

TEST(XbelSyncFile, WritesTheExtensionsHeaderAndReadsBackEveryText)
{
    const XbelTree file{{{3,
                          true,
                          "Caf\xC3\xA9 & <friends>",
                          {},
                          {{7, false, "", "https://x.example/?a=1&b=\"2\"&#38;\t", {}}}},
                         {9, false, "  spaced\ttitle\nwith lines  ", "https://y.example/", {}},
                         {12, true, "empty", {}, {}}},
                        12};
    const std::string bytes = writeXbelSyncFile(file);
    EXPECT_EQ(bytes.rfind(
                  std::string(Header) + "12: for Floccus bookmark sync browser extension -->\n", 0),
              0u)
        << bytes;
    EXPECT_EQ(writeXbelSyncFile(readXbelSyncFile(bytes)), bytes);
    EXPECT_EQ(readXbelSyncFile(bytes), file);
}

TEST(XbelSyncFile, ReadsTheHighestIdBetweenTheFirstAndTheLastColon)
{
    const auto highest = [](const std::string& comment) {
        return readXbelSyncFile(std::string(Header).substr(0, std::string(Header).rfind('\n') + 1) +
                                comment + "\n</xbel>")
            .highestId;
    };
    EXPECT_EQ(highest("<!--- highestId :42: for Floccus bookmark sync browser extension -->"), 42);
    EXPECT_EQ(highest("<!--- highestId : 7 :: more : colons -->"), 7);
    EXPECT_EQ(highest("<!-- no such comment -->"), 0);
}

struct BadFile
{
    const char* name;
    const char* bytes;
    const char* reason; // part of the message; empty for an encrypted file
};

void PrintTo(const BadFile& row, std::ostream* out)
{
    *out << row.name;
}

class XbelSyncFileRefused : public testing::TestWithParam<BadFile>
{};

TEST_P(XbelSyncFileRefused, WithItsReason)
{
    const BadFile& bad = GetParam();
    if (*bad.reason == '\0') {
        EXPECT_THROW(readXbelSyncFile(bad.bytes), XbelEncrypted);
        return;
    }
    try {
        readXbelSyncFile(bad.bytes);
        FAIL() << "read";
    } catch (const EBookmarkError& e) {
        EXPECT_NE(std::string(e.what()).find(bad.reason), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Xbel, XbelSyncFileRefused,
    testing::Values(
        BadFile{"Empty", "", "it lacks <?xml version=\"1.0\" encoding=\"UTF-8\"?>"},
        BadFile{"OtherDeclaration", "<?xml version='1.0' encoding='UTF-8'?><xbel/>",
                "it lacks <?xml"},
        BadFile{"Html", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html><body/></html>",
                "it holds <html> where <xbel> belongs"},
        BadFile{"CutOff",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\">\n<folder "
                "id=\"1\"><title>A</title>",
                "not a readable XBEL file"},
        BadFile{"Encrypted", "{\"ciphertext\":\"q83vEjRWeJA=\",\"salt\":\"00ff\"}", ""}),
    [](const testing::TestParamInfo<BadFile>& row) { return std::string(row.param.name); });

// A tree folder, a synced folder with the file and a state folder.
class XbelFileSyncTest : public testing::Test
{
protected:
    fs::path treeDir() const { return m_dir / "tree"; }
    fs::path stateDir() const { return m_dir / "state"; }
    fs::path file() const { return m_dir / "Nextcloud" / "bookmarks.xbel"; }

    void SetUp() override
    {
        fs::create_directories(treeDir());
        fs::create_directories(file().parent_path());
        m_tree.insertBefore(0, "Tools", "Tools");
        m_tree.addLastChild(1, "Qt", "Qt=https://qt.io/");
        m_tree.insertBefore(0, "Home", "Home=https://home.example/");
    }

    XbelFileSync sync(std::chrono::milliseconds patience = 0ms,
                      const std::function<void()>& save = {})
    {
        return syncXbelFile(
            m_tree, file(), "bookmarks.xbel", stateDir(), treeDir(), patience,
            save ? save : [this] { m_tree.save(treeDir()); });
    }

    void touchLock(std::chrono::minutes age)
    {
        writeBytes(xbelLockPath(file()), "<html><body>I am a lock file</body></html>");
        fs::last_write_time(xbelLockPath(file()), fs::file_time_type::clock::now() - age);
    }

    ScratchDir m_dir;
    LinkTree m_tree;
};

TEST_F(XbelFileSyncTest, MakesTheFileKeepsTheBaseAndWritesNothingWhenNothingChanged)
{
    const XbelFileSync first = sync();
    ASSERT_EQ(first.outcome, XbelFileSync::Synced) << first.message;
    EXPECT_TRUE(first.fileWritten);
    EXPECT_FALSE(first.treeChanged);
    EXPECT_EQ(readXbelSyncFile(readBytes(file())).highestId, 3);
    EXPECT_EQ(syncedXbelFile(stateDir(), treeDir()), fs::weakly_canonical(file()));
    EXPECT_EQ(readBytes(xbelBasePath(stateDir(), treeDir())), readBytes(file()));

    // The extension adds a bookmark: the tree takes it, the file stays as written.
    XbelTree peer = readXbelSyncFile(readBytes(file()));
    peer.items.push_back({4, false, "New", "https://new.example/", {}});
    peer.highestId = 4;
    writeBytes(file(), writeXbelSyncFile(peer));
    const FileIdentity written = fileIdentity(file());
    const XbelFileSync second = sync();
    ASSERT_EQ(second.outcome, XbelFileSync::Synced) << second.message;
    EXPECT_FALSE(second.fileWritten);
    EXPECT_TRUE(second.treeChanged);
    EXPECT_EQ(fileIdentity(file()), written);
    LinkTree saved;
    saved.load(treeDir());
    EXPECT_EQ(treeEntries(saved), treeEntries(m_tree));
    EXPECT_EQ(m_tree.shadowOutline().nodeAt(4)->text(), "New=https://new.example/");

    const FileIdentity baseBefore = fileIdentity(xbelBasePath(stateDir(), treeDir()));
    const XbelFileSync third = sync();
    EXPECT_FALSE(third.fileWritten || third.treeChanged);
    EXPECT_EQ(fileIdentity(file()), written);
    EXPECT_EQ(fileIdentity(xbelBasePath(stateDir(), treeDir())), baseBefore);
}

TEST_F(XbelFileSyncTest, AFreshLockIsWaitedForAndAStaleOneIgnored)
{
    touchLock(14min);
    const auto started = std::chrono::steady_clock::now();
    const XbelFileSync held = sync(400ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
    EXPECT_EQ(held.outcome, XbelFileSync::Locked);
    EXPECT_NE(held.message.find("bookmarks.xbel is locked"), std::string::npos) << held.message;
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(stateDir()));

    // Freed while waited for.
    std::thread extension([this] {
        std::this_thread::sleep_for(300ms);
        fs::remove(xbelLockPath(file()));
    });
    const XbelFileSync freed = sync(20s);
    extension.join();
    EXPECT_EQ(freed.outcome, XbelFileSync::Synced) << freed.message;

    touchLock(16min);
    m_tree.insertBefore(0, "More", "More=https://more.example/");
    const XbelFileSync stale = sync();
    EXPECT_EQ(stale.outcome, XbelFileSync::Synced) << stale.message;
    EXPECT_TRUE(stale.fileWritten);
}

TEST_F(XbelFileSyncTest, BadFilesChangeNothing)
{
    for (const std::string& bytes :
         {std::string("not xml at all"), std::string("{\"ciphertext\":\"abc\",\"salt\":\"00\"}")}) {
        writeBytes(file(), bytes);
        const TreeEntries before = treeEntries(m_tree);
        const XbelFileSync bad = sync();
        EXPECT_EQ(bad.outcome, XbelFileSync::Failed);
        EXPECT_EQ(bad.message.rfind("bookmarks.xbel", 0), 0u) << bad.message;
        EXPECT_EQ(readBytes(file()), bytes);
        EXPECT_EQ(treeEntries(m_tree), before);
        EXPECT_FALSE(fs::exists(stateDir()));
        EXPECT_TRUE(fs::is_empty(treeDir()));
    }
    EXPECT_NE(sync().message.find("bookmarks.xbel is encrypted with a passphrase, which Linvara "
                                  "cannot read"),
              std::string::npos);
}

TEST_F(XbelFileSyncTest, AFileThatWentAwayIsMadeAgainWithoutEmptyingTheTree)
{
    ASSERT_EQ(sync().outcome, XbelFileSync::Synced);
    const TreeEntries before = treeEntries(m_tree);
    fs::remove(file());
    const XbelFileSync again = sync();
    ASSERT_EQ(again.outcome, XbelFileSync::Synced) << again.message;
    EXPECT_EQ(treeEntries(m_tree), before);
    EXPECT_TRUE(again.fileWritten);
    const XbelTree made = readXbelSyncFile(readBytes(file()));
    EXPECT_EQ(made.items.size(), 2u);
    EXPECT_EQ(made.highestId, 6) << "ids are not given again";
}

TEST_F(XbelFileSyncTest, ATreeNotSavedKeepsTheOldBaseSoTheNextSyncFindsTheChangesAgain)
{
    m_tree.save(treeDir());
    ASSERT_EQ(sync().outcome, XbelFileSync::Synced);
    const std::string base = readBytes(xbelBasePath(stateDir(), treeDir()));
    XbelTree peer = readXbelSyncFile(readBytes(file()));
    peer.items.push_back({4, false, "New", "https://new.example/", {}});
    peer.highestId = 4;
    writeBytes(file(), writeXbelSyncFile(peer));

    const XbelFileSync failed = sync(
        0ms, [] { throw ETreeFileError("No space left on device while writing NameTree.Tm$"); });
    EXPECT_EQ(failed.outcome, XbelFileSync::Failed);
    EXPECT_NE(failed.message.find("No space left on device"), std::string::npos);
    EXPECT_EQ(readBytes(xbelBasePath(stateDir(), treeDir())), base);

    LinkTree fresh;
    fresh.load(treeDir());
    m_tree.takeTree(fresh);
    const XbelFileSync retried = sync();
    ASSERT_EQ(retried.outcome, XbelFileSync::Synced) << retried.message;
    EXPECT_TRUE(retried.treeChanged);
    EXPECT_FALSE(retried.fileWritten);
    EXPECT_EQ(m_tree.mainOutline().count(), 4);
}

} // namespace
