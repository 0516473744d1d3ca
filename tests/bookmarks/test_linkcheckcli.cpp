// linvara --check-links, run as a process without a display against a local
// HTTP server of the test's own.
#include "tests/support/httptestserver.h"
#include "tests/support/scratchdir.h"

#include <QEventLoop>
#include <QProcess>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace {

struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

class CheckLinksCli : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()); }

    // The program runs while this process's event loop serves its requests.
    Outcome linvara(const QStringList& args)
    {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        process.start(QStringLiteral(LINVARA_PROGRAM), args);
        loop.exec();
        Outcome outcome;
        if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
            outcome.status = process.exitCode();
        else
            process.kill();
        outcome.out = process.readAllStandardOutput().toStdString();
        outcome.err = process.readAllStandardError().toStdString();
        return outcome;
    }
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> result;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            result[entry.path().filename().string()] = readBytes(entry.path());
        return result;
    }
    void tree(const std::string& names, const std::string& urls)
    {
        writeBytes(dir / "NameTree.dat", names);
        writeBytes(dir / "UrlTree.dat", urls);
    }

    HttpTestServer server;
    ScratchDir dir;
};

} // namespace

TEST_F(CheckLinksCli, PrintsALinePerLinkNotFineAndChangesNothing)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
    tree("Site\r\n\tFine\r\n\tMoved\r\n\tGone\r\nClosed\r\nFiles\r\n",
         "Site\r\n\tFine=" + server.url("/ok") + "\r\n\tMoved=" + server.url("/chain301") +
             "\r\n\tGone=" + server.url("/gone404") + "\r\nClosed=" + closed +
             "\r\nFiles=ftp://ftp.example/\r\n");
    const auto before = files();
    const Outcome run = linvara({QStringLiteral("--check-links")});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "moved\t301\tSite\tMoved\t" + server.url("/chain301") + "\t" +
                           server.url("/ok") + "\n" + "gone\t404\tSite\tGone\t" +
                           server.url("/gone404") + "\t\n" +
                           "unreachable\tConnection refused\t\tClosed\t" + closed + "\t\n" +
                           "not checked\tNot http or https: ftp\t\tFiles\tftp://ftp.example/\t\n");
    EXPECT_EQ(run.err, "linvara: 5 links checked: 1 fine, 1 moved, 1 gone, 0 failing, "
                       "1 unreachable, 1 not checked\n");
    EXPECT_EQ(files(), before);
}

TEST_F(CheckLinksCli, ExitsWithZeroWhenAllAreFineAndTwoOnAnError)
{
    tree("A\r\n\tB\r\n", "A\r\n\tB=" + server.url("/ok") + "\r\n");
    const fs::path other = dir / "elsewhere";
    fs::create_directory(other);
    writeBytes(other / "NameTree.dat", "C\r\n");
    writeBytes(other / "UrlTree.dat", "C=" + server.url("/temporary") + "\r\n");

    Outcome run = linvara({QStringLiteral("--check-links")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "linvara: 1 link checked: 1 fine, 0 moved, 0 gone, 0 failing, "
                       "0 unreachable, 0 not checked\n");

    run = linvara({QStringLiteral("--check-links"), QStringLiteral("--tree-dir"),
                   QString::fromStdString(other.string())});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(server.requests(), 3) << "HEAD /ok, then HEAD /temporary and its target";

    fs::remove(other / "UrlTree.dat");
    run = linvara({QStringLiteral("--check-links"),
                   QStringLiteral("--tree-dir=") + QString::fromStdString(other.string())});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("UrlTree.dat is missing"), std::string::npos) << run.err;

    run = linvara({QStringLiteral("--check-links"), QStringLiteral("--tree-dir"),
                   QStringLiteral("/nonexistent/folder")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("does not exist"), std::string::npos) << run.err;

    run = linvara(
        {QStringLiteral("--check-links"), QStringLiteral("--export"), QStringLiteral("x.html")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--check-links"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.html"));
}
