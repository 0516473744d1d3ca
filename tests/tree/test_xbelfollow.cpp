// When an open tree is synced with the XBEL file it follows, and which base
// the state folder keeps meanwhile.
#include "tree/xbelfollow.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = XbelFollow::Clock;

XbelTree fileWith(std::int64_t highestId)
{
    return {{{highestId, false, "Qt", "https://qt.io/", {}}}, highestId};
}

TEST(XbelFollow, TypingIsOneSyncAfterTheLastChangeWhileAFileChangeIsSyncedAtOnce)
{
    XbelFollow follow;
    const Clock::time_point t0{};
    follow.treeChanged(t0);
    EXPECT_FALSE(follow.due()) << "nothing followed, nothing due";

    follow.follow("/s/bookmarks.xbel", std::nullopt, t0);
    EXPECT_EQ(follow.due(), t0) << "the first sync comes at once";
    follow.synced(fileWith(1), "one", true);
    EXPECT_FALSE(follow.due());

    follow.treeChanged(t0 + 100ms);
    follow.treeChanged(t0 + 700ms);
    EXPECT_EQ(follow.due(), t0 + 700ms + XbelFollow::TreeQuiet);
    follow.fileChanged(t0 + 800ms);
    EXPECT_EQ(follow.due(), t0 + 800ms);
    follow.treeChanged(t0 + 900ms);
    EXPECT_EQ(follow.due(), t0 + 800ms) << "typing does not put off the file's change";

    follow.locked(t0 + 1s);
    EXPECT_EQ(follow.due(), t0 + 1s + XbelFollow::LockRetry);
    follow.failed();
    EXPECT_FALSE(follow.due()) << "an unreadable file waits for the next change";

    follow.stop();
    follow.fileChanged(t0 + 2s);
    EXPECT_FALSE(follow.following());
    EXPECT_FALSE(follow.due());
}

TEST(XbelFollow, TheStateFoldersBaseWaitsForTheTreeFilesToHoldTheSync)
{
    XbelFollow follow;
    follow.follow("/s/bookmarks.xbel", fileWith(1), Clock::time_point{});
    EXPECT_EQ(follow.baseToKeep(), nullptr) << "the base read is kept already";

    // Nothing unsaved: the tree files hold what the file holds.
    follow.synced(fileWith(2), "two", true);
    ASSERT_NE(follow.baseToKeep(), nullptr);
    EXPECT_EQ(*follow.baseToKeep(), "two");
    follow.keptBase();
    EXPECT_EQ(follow.baseToKeep(), nullptr);

    // The sync brought the file's changes into an unsaved tree: kept with
    // the save, not before.
    follow.synced(fileWith(3), "three", false);
    EXPECT_EQ(follow.base(), fileWith(3)) << "the next sync merges against the file as synced";
    EXPECT_EQ(follow.baseToKeep(), nullptr);
    follow.synced(fileWith(4), "four", false);
    EXPECT_EQ(follow.baseToKeep(), nullptr);
    follow.treeSaved();
    ASSERT_NE(follow.baseToKeep(), nullptr);
    EXPECT_EQ(*follow.baseToKeep(), "four");
}

} // namespace
