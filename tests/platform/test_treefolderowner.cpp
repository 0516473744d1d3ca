// The lock and the socket of a tree folder between real processes: a holder
// (treefolderholder) that answers, is busy, listens late, dies mid-request,
// is stopped or is killed, and this process claiming the folder.
#include "platform/treefolderowner.h"

#include "tests/support/scratchdir.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <memory>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class TreeFolderOwner : public ::testing::Test
{
protected:
    QString lockPath() const { return QString::fromStdString((m_dir / "Links-0.lock").string()); }
    QString socketPath() const
    {
        return QString::fromStdString((m_dir / "Links-0.socket").string());
    }

    // Starts a holder and waits until it holds the lock.
    QProcess& startHolder(const QStringList& mode)
    {
        const fs::path ready = m_dir / ("ready-" + std::to_string(m_holders.size()));
        auto holder = std::make_unique<QProcess>();
        holder->setProcessChannelMode(QProcess::ForwardedChannels);
        holder->start(
            QStringLiteral(TREEFOLDERHOLDER),
            QStringList{lockPath(), socketPath(), QString::fromStdString(ready.string())} + mode);
        EXPECT_TRUE(holder->waitForStarted());
        QElapsedTimer waited;
        waited.start();
        while (!fs::exists(ready) && holder->state() == QProcess::Running &&
               waited.elapsed() < 20000)
            QThread::msleep(10);
        EXPECT_TRUE(fs::exists(ready)) << "the holder did not take the lock";
        m_holders.push_back(std::move(holder));
        return *m_holders.back();
    }

    static void kill(QProcess& holder, int signal)
    {
        ::kill(static_cast<pid_t>(holder.processId()), signal);
        if (signal == SIGKILL)
            holder.waitForFinished();
    }

    TreeFolderClaim claim(QLockFile& lock, const TreeFolderRequest& request,
                          TreeFolderPatience patience = {10s, 10s})
    {
        return claimTreeFolder(lock, socketPath(), request, QStringLiteral("/trees/Links"),
                               patience);
    }

    void TearDown() override
    {
        for (auto& holder : m_holders) {
            ::kill(static_cast<pid_t>(holder->processId()), SIGCONT);
            holder->kill();
            holder->waitForFinished();
        }
    }

    ScratchDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_holders;
};

TreeFolderRequest importRequest()
{
    return {TreeFolderRequest::Verb::Import, "/home/u/x.html", "x.html", "token-1", {}};
}

TEST_F(TreeFolderOwner, TheFirstTakesTheLockAndASecondProcessCannot)
{
    QLockFile lock(lockPath());
    const TreeFolderClaim first = claim(lock, {});
    ASSERT_EQ(first.outcome, TreeFolderClaim::Locked) << first.error.toStdString();
    EXPECT_TRUE(fs::exists(m_dir / "Links-0.lock"));

    QProcess holder;
    holder.start(QStringLiteral(TREEFOLDERHOLDER),
                 {lockPath(), socketPath(), QString::fromStdString((m_dir / "r").string()),
                  QStringLiteral("answer")});
    ASSERT_TRUE(holder.waitForFinished());
    EXPECT_EQ(holder.exitCode(), 2) << "a second holder took a held lock";

    lock.unlock();
    EXPECT_FALSE(fs::exists(m_dir / "Links-0.lock"));
}

TEST_F(TreeFolderOwner, TheHolderAnswersTheRequest)
{
    startHolder({QStringLiteral("answer")});
    const std::pair<TreeFolderRequest, const char*> requests[] = {
        {importRequest(), "1 /home/u/x.html x.html token-1"},
        {{TreeFolderRequest::Verb::SyncXbel, "/home/u/b.xbel", "b.xbel", {}, {}},
         "4 /home/u/b.xbel b.xbel "},
    };
    for (const auto& [request, seen] : requests) {
        QLockFile lock(lockPath());
        const TreeFolderClaim claimed = claim(lock, request);
        ASSERT_EQ(claimed.outcome, TreeFolderClaim::Answered) << claimed.error.toStdString();
        EXPECT_FALSE(lock.isLocked());
        EXPECT_EQ(claimed.reply.status, 3);
        EXPECT_EQ(claimed.reply.out.toStdString(), seen);
        EXPECT_EQ(claimed.reply.err.toStdString(), "a note\n");
    }
}

TEST_F(TreeFolderOwner, AMergeCarriesItsBase)
{
    startHolder({QStringLiteral("answer")});
    QLockFile lock(lockPath());
    TreeFolderRequest request{TreeFolderRequest::Verb::Merge, "/home/u/other", "other", "t", {}};
    request.base = "/home/u/b\xC3\xA4se";
    const TreeFolderClaim claimed = claim(lock, request);
    ASSERT_EQ(claimed.outcome, TreeFolderClaim::Answered) << claimed.error.toStdString();
    EXPECT_EQ(claimed.reply.out.toStdString(), "3 /home/u/other other t /home/u/b\xC3\xA4se");
}

// A window that is starting (locked, not listening yet) or busy is asked again.
TEST_F(TreeFolderOwner, AHolderListeningLateOrBusyIsAskedAgain)
{
    for (const QStringList& mode : {QStringList{QStringLiteral("late"), QStringLiteral("700")},
                                    QStringList{QStringLiteral("busy"), QStringLiteral("3")}}) {
        SCOPED_TRACE(mode.join(u' ').toStdString());
        QProcess& holder = startHolder(mode);
        QLockFile lock(lockPath());
        const TreeFolderClaim claimed = claim(lock, importRequest());
        EXPECT_EQ(claimed.outcome, TreeFolderClaim::Answered) << claimed.error.toStdString();
        EXPECT_EQ(claimed.reply.status, 3);
        kill(holder, SIGKILL);
    }
}

TEST_F(TreeFolderOwner, AHolderThatStaysBusyOrNeverListensIsReportedInTime)
{
    const struct
    {
        QStringList mode;
        const char* error;
    } cases[] = {
        {{QStringLiteral("busy"), QStringLiteral("1000000")}, "is busy"},
        {{QStringLiteral("lock-only")}, "does not answer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.join(u' ').toStdString());
        QProcess& holder = startHolder(c.mode);
        QLockFile lock(lockPath());
        QElapsedTimer took;
        took.start();
        const TreeFolderClaim claimed = claim(lock, importRequest(), {600ms, 5s});
        EXPECT_EQ(claimed.outcome, TreeFolderClaim::Failed);
        EXPECT_LT(took.elapsed(), 4000);
        EXPECT_NE(claimed.error.toStdString().find(c.error), std::string::npos)
            << claimed.error.toStdString();
        EXPECT_NE(claimed.error.toStdString().find("/trees/Links"), std::string::npos);
        EXPECT_NE(claimed.error.toStdString().find(std::to_string(holder.processId())),
                  std::string::npos)
            << "names the process";
        kill(holder, SIGKILL);
    }
}

// A window that ends or hangs while it works on the request: the asker
// reports it instead of waiting for ever, and does not take over the folder
// (the window may have done part of it).
TEST_F(TreeFolderOwner, AHolderDyingOrStoppedMidRequestIsAnErrorNotAHang)
{
    {
        QProcess& holder = startHolder({QStringLiteral("die")});
        QLockFile lock(lockPath());
        QElapsedTimer took;
        took.start();
        // Far less than the minute it would wait for an answer; loose
        // enough for a machine under load.
        const TreeFolderClaim claimed = claim(lock, importRequest(), {10s, 60s});
        EXPECT_EQ(claimed.outcome, TreeFolderClaim::Failed);
        EXPECT_LT(took.elapsed(), 20000) << "waited for the answer of a process that had ended";
        EXPECT_NE(claimed.error.toStdString().find("ended before it answered"), std::string::npos)
            << claimed.error.toStdString();
        holder.waitForFinished();
        EXPECT_EQ(holder.exitCode(), 9);
    }
    {
        // A holder that takes the request in and hangs: stopping it with
        // SIGSTOP was not reliable on a busy machine (it once answered).
        startHolder({QStringLiteral("hang")});
        QLockFile lock(lockPath());
        QElapsedTimer took;
        took.start();
        const TreeFolderClaim claimed = claim(lock, importRequest(), {10s, 500ms});
        EXPECT_EQ(claimed.outcome, TreeFolderClaim::Failed);
        EXPECT_LT(took.elapsed(), 10000);
        EXPECT_NE(claimed.error.toStdString().find("did not answer within 0.5 seconds"),
                  std::string::npos)
            << claimed.error.toStdString();
        EXPECT_FALSE(lock.isLocked());
    }
}

// A window killed outright leaves its lock file and its socket behind; the
// next start takes the lock over and listens on the same socket.
TEST_F(TreeFolderOwner, AKilledHoldersLockAndSocketAreTakenOver)
{
    QProcess& holder = startHolder({QStringLiteral("answer")});
    kill(holder, SIGKILL);
    ASSERT_TRUE(fs::exists(m_dir / "Links-0.lock"));
    ASSERT_TRUE(fs::exists(m_dir / "Links-0.socket"));

    QLockFile lock(lockPath());
    const TreeFolderClaim claimed = claim(lock, {}, {2s, 2s});
    ASSERT_EQ(claimed.outcome, TreeFolderClaim::Locked) << claimed.error.toStdString();
    TreeFolderServer server([](const TreeFolderRequest&) { return TreeFolderReply{}; });
    EXPECT_TRUE(server.listen(socketPath())) << server.errorString().toStdString();

    // And a holder started now finds it held.
    QProcess second;
    second.start(QStringLiteral(TREEFOLDERHOLDER),
                 {lockPath(), socketPath(), QString::fromStdString((m_dir / "r").string()),
                  QStringLiteral("answer")});
    ASSERT_TRUE(second.waitForFinished());
    EXPECT_EQ(second.exitCode(), 2);
}

// A lock file that looks old (a window open for days, a clock turned) is not
// stale while its process lives.
TEST_F(TreeFolderOwner, AnOldLockOfALiveHolderIsNotTakenOver)
{
    startHolder({QStringLiteral("answer")});
    const timeval dayAgo[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::utimes((m_dir / "Links-0.lock").c_str(), dayAgo), 0);
    QLockFile lock(lockPath());
    const TreeFolderClaim claimed = claim(lock, importRequest());
    EXPECT_EQ(claimed.outcome, TreeFolderClaim::Answered) << claimed.error.toStdString();
    EXPECT_FALSE(lock.isLocked());
}

} // namespace
