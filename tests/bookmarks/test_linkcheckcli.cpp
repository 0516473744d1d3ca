// linvara --check-links, run as a process without a display against a local
// HTTP server of the test's own.
#include "tests/support/httptestserver.h"
#include "tests/support/scratchdir.h"

#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// What one run of the program leaves behind. The status stays -1 when the program crashed or still
// ran at the timeout, a value that none of the expected exit codes 0, 1 and 2 can match.
struct Outcome
{
    int status = -1;
    std::string out;
    std::string err;
};

// Each test gets its own server and its own directory. The directory is the working directory of
// the program, so a run without --tree-dir reads the two files that tree() wrote there.
class CheckLinksCli : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(server.listening()); }

    // The program runs while this process's event loop serves its requests.
    // With `terminal`, its standard error is a terminal whose output lands in `err`.
    Outcome linvara(const QStringList& args, bool terminal = false)
    {
        QProcess process;
        int master = -1;
        // Declared before the notifier, whose handler writes into it, so it is destroyed after it.
        QByteArray shown;
        std::unique_ptr<QSocketNotifier> reader;
        if (terminal) {
            master = posix_openpt(O_RDWR | O_NOCTTY);
            EXPECT_GE(master, 0);
            // The slave side can only be opened after these two calls. The name from ptsname()
            // lives in a static buffer, hence the copy into a string that the child's lambda holds
            // by value.
            EXPECT_EQ(grantpt(master), 0);
            EXPECT_EQ(unlockpt(master), 0);
            const std::string slave = ptsname(master);
            // Runs in the child between fork and exec, after QProcess has set up its own pipes, so
            // the terminal replaces the pipe on standard error. Only simple system calls such as
            // open and dup2 belong here.
            process.setChildProcessModifier([slave] {
                const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
                if (fd >= 0)
                    ::dup2(fd, STDERR_FILENO);
            });
            // Read as it comes, so that the terminal never fills up.
            reader = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
            QObject::connect(reader.get(), &QSocketNotifier::activated, [&] {
                char buffer[4096];
                // Once the child's side is closed, read returns an error or 0. The notifier is
                // then switched off, as it would otherwise fire again and again on the dead
                // descriptor.
                const ssize_t got = ::read(master, buffer, sizeof buffer);
                if (got > 0)
                    shown.append(buffer, got);
                else
                    reader->setEnabled(false);
            });
        }
        // Starts empty, so the program sees these two variables and neither a display nor the
        // proxy settings of the machine.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        // A blocking waitForFinished() would not do here: requests from the program would go
        // unanswered and the terminal unread.
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // The loop is the timer's context object. When a run ends sooner, the loop is gone before
        // the minute is over and the timer does nothing.
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        process.start(QStringLiteral(LINVARA_PROGRAM), args);
        loop.exec();
        Outcome outcome;
        // The loop ends either way, by the signal or by the timer, so the state tells which. A
        // crash also leaves the process not running, hence the second condition.
        if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit)
            outcome.status = process.exitCode();
        else
            process.kill();
        outcome.out = process.readAllStandardOutput().toStdString();
        // Empty in a terminal run, since the pipe was replaced in the child; the bytes in `shown`
        // take its place below.
        outcome.err = process.readAllStandardError().toStdString();
        if (terminal) {
            // What is still on its way from the terminal.
            ::fcntl(master, F_SETFL, O_NONBLOCK);
            // With the descriptor non-blocking, the loop ends at the first read that finds nothing
            // instead of waiting for more.
            char buffer[4096];
            for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
                shown.append(buffer, got);
            // The notifier has to go before the descriptor it watches is closed.
            reader.reset();
            ::close(master);
            outcome.err = shown.toStdString();
        }
        return outcome;
    }
    // A snapshot of names and contents: two equal maps mean that no file was added, removed or
    // altered in between.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> result;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            result[entry.path().filename().string()] = readBytes(entry.path());
        return result;
    }
    // The two files run in parallel, one line per entry, with a tab for each level of depth. In
    // the second, a link has "=address" after its name, while a folder has its name alone.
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
    // The fields are status, code or reason, folder, name, address and new address, parted by
    // tabs. "Closed" lies at the top, so its folder is empty and two tabs precede it; without a
    // new address the line ends in a tab. The fine link and the ftp one get no line.
    EXPECT_EQ(run.out, "moved\t301\tSite\tMoved\t" + server.url("/chain301") + "\t" +
                           server.url("/ok") + "\n" + "gone\t404\tSite\tGone\t" +
                           server.url("/gone404") + "\t\n" +
                           "unreachable\tConnection refused\t\tClosed\t" + closed + "\t\n");
    // The counts add up to the five links. The exact match also shows that no running count is
    // printed when standard error is no terminal.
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
    // The server counts over all runs: one request from the first, two from the second. Had the
    // second read the working directory again, the sum would be 2.
    EXPECT_EQ(server.requests(), 3) << "HEAD /ok, then HEAD /temporary and its target";

    // NameTree.dat stays, so the folder exists and only half of the tree is missing.
    fs::remove(other / "UrlTree.dat");
    run = linvara({QStringLiteral("--check-links"),
                   QStringLiteral("--tree-dir=") + QString::fromStdString(other.string())});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("UrlTree.dat is missing"), std::string::npos) << run.err;

    run = linvara({QStringLiteral("--check-links"), QStringLiteral("--tree-dir"),
                   QStringLiteral("/nonexistent/folder")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("does not exist"), std::string::npos) << run.err;

    // The two options exclude each other. A relative name would land in the working directory,
    // which is where the last check looks for it.
    run = linvara(
        {QStringLiteral("--check-links"), QStringLiteral("--export"), QStringLiteral("x.html")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--check-links"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "x.html"));
}

namespace {

// One link, alone in its tree, and what the program has to say about it.
struct SchemeCase
{
    const char* name;
    std::string address; // "@ok" the local server's /ok, "@closed" https on a closed port
    int status;
    std::string out;
    std::string counts; // the summary after "1 link checked: "
};

// The fixture already derives from Test, so only the parameter interface is added.
class CheckLinksSchemes : public CheckLinksCli, public ::testing::WithParamInterface<SchemeCase>
{};

const SchemeCase SchemeCases[] = {
    {"Http", "@ok", 0, "", "1 fine, 0 moved, 0 gone, 0 failing, 0 unreachable, 0 not checked"},
    // Checked on the network like http: a closed port is a fault.
    {"Https", "@closed", 1, "unreachable\tConnection refused\t\tL\t@closed\t\n",
     "0 fine, 0 moved, 0 gone, 0 failing, 1 unreachable, 0 not checked"},
    // A bookmarklet, a mail address, a file server: nothing to fault.
    {"Bookmarklet", "javascript:alert(document.title)", 0, "",
     "0 fine, 0 moved, 0 gone, 0 failing, 0 unreachable, 1 not checked"},
    {"Mailto", "mailto:someone@example.com", 0, "",
     "0 fine, 0 moved, 0 gone, 0 failing, 0 unreachable, 1 not checked"},
    {"Ftp", "ftp://ftp.example/pub/", 0, "",
     "0 fine, 0 moved, 0 gone, 0 failing, 0 unreachable, 1 not checked"},
};

} // namespace

TEST_P(CheckLinksSchemes, OnlyWebAddressesCanFail)
{
    const SchemeCase& c = GetParam();
    const std::string closed = "https://127.0.0.1:" + std::to_string(closedPort()) + "/";
    // The ports are known only while the test runs, so the table holds markers that are replaced
    // here.
    const std::string address = c.address == "@ok"       ? server.url("/ok")
                                : c.address == "@closed" ? closed
                                                         : c.address;
    tree("L\r\n", "L=" + address + "\r\n");
    const Outcome run = linvara({QStringLiteral("--check-links")});
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string out = c.out;
    // The expected line names the address too; 7 is the length of "@closed".
    if (const auto at = out.find("@closed"); at != std::string::npos)
        out.replace(at, 7, closed);
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, "linvara: 1 link checked: " + c.counts + "\n");
}

INSTANTIATE_TEST_SUITE_P(, CheckLinksSchemes, ::testing::ValuesIn(SchemeCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CheckLinksCli, OfflineItStopsAfterFiftyNamesAndSaysSo)
{
    std::string names, urls;
    // Seventy names lie beyond the limit of fifty, so the check has to stop with links still left.
    for (int k = 0; k < 70; ++k) {
        names += "L" + std::to_string(k) + "\r\n";
        urls +=
            "L" + std::to_string(k) + "=http://host" + std::to_string(k) + ".linvara.invalid/\r\n";
    }
    tree(names, urls);
    const Outcome run = linvara({QStringLiteral("--check-links")});
    // A stopped check is an error, 2, and not a finding about links, 1. No line is printed for the
    // names that had already failed.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "linvara: the check of the links stopped: the first 50 host names did not "
                       "resolve, the machine seems to be offline\n");
}

TEST_F(CheckLinksCli, OnATerminalTheCountOfLinksDoneUpdates)
{
    // Two links are fine and one is not checked. The mail address still counts as done, so the
    // count reaches 3 of 3.
    tree("A\r\nB\r\nC\r\n", "A=" + server.url("/ok") + "\r\nB=" + server.url("/temporary") +
                                "\r\nC=mailto:x@example.com\r\n");
    const Outcome run = linvara({QStringLiteral("--check-links")}, true);
    EXPECT_EQ(run.status, 0) << run.err;
    // Each count overwrites the one before; the line is cleared for the summary.
    EXPECT_NE(run.err.find("\rlinvara: checking links: 1 of 3"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\rlinvara: checking links: 3 of 3"), std::string::npos) << run.err;
    const std::string summary = "linvara: 3 links checked: 2 fine";
    ASSERT_NE(run.err.find(summary), std::string::npos) << run.err;
    // The four bytes before the summary are a carriage return and the three-byte sequence that
    // erases to the end of the line. The assertion above keeps a failed search out of this
    // arithmetic.
    EXPECT_EQ(run.err.substr(run.err.find(summary) - 4, 4), "\r\033[K");
}
