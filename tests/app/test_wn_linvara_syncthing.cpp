// Two machines sharing a tree folder through Syncthing: two real Syncthing
// instances on this machine (their own homes, ports on 127.0.0.1, discovery
// and relays off), a window on each folder, edits on both, and Exits one
// after the other and at the same moment. Every edit must end up in both
// folders' tree files.
#include "tests/support/mainwindowfixture.h"

#include "platform/folderwatcher.h"
#include "tree/merge.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

namespace fs = std::filesystem;

namespace {

// A port nobody listens on now.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error(program.toStdString() +
                                 " failed: " + p.readAllStandardError().toStdString());
    return p.readAllStandardOutput().trimmed().toStdString();
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    if (at == std::string::npos)
        throw std::runtime_error("not in config.xml: " + from);
    text.replace(at, from.size(), to);
}

// One Syncthing instance with its home and its copy of the shared folder.
struct Peer
{
    fs::path home;
    fs::path folder;
    std::string id;
    int guiPort = 0;
    int listenPort = 0;
    std::string apiKey;
    std::unique_ptr<QProcess> process;

    void generate()
    {
        run(QStringLiteral("syncthing"),
            {QStringLiteral("generate"),
             QStringLiteral("--home=%1").arg(QString::fromStdString(home.string())),
             QStringLiteral("--no-default-folder")});
        id = run(QStringLiteral("syncthing"),
                 {QStringLiteral("serve"),
                  QStringLiteral("--home=%1").arg(QString::fromStdString(home.string())),
                  QStringLiteral("--device-id")});
        guiPort = freePort();
        listenPort = freePort();
        fs::create_directories(folder / ".stfolder");
    }

    void configure(const Peer& other)
    {
        std::string config = readBytes(home / "config.xml");
        std::smatch m;
        if (!std::regex_search(config, m, std::regex("<apikey>([^<]*)</apikey>")))
            throw std::runtime_error("no API key");
        apiKey = m[1].str();
        config = std::regex_replace(config, std::regex("<address>127\\.0\\.0\\.1:\\d+</address>"),
                                    "<address>127.0.0.1:" + std::to_string(guiPort) + "</address>");
        replaceOnce(config, "<listenAddress>default</listenAddress>",
                    "<listenAddress>tcp://127.0.0.1:" + std::to_string(listenPort) +
                        "</listenAddress>");
        for (const char* option :
             {"globalAnnounceEnabled", "localAnnounceEnabled", "relaysEnabled", "natEnabled",
              "startBrowser", "crashReportingEnabled", "restartOnWakeup"})
            replaceOnce(config, std::string("<") + option + ">true<",
                        std::string("<") + option + ">false<");
        replaceOnce(config, "<reconnectionIntervalS>60<", "<reconnectionIntervalS>1<");
        replaceOnce(config, "<urAccepted>0<", "<urAccepted>-1<");

        // The shared folder, from the defaults every field and all (a folder
        // written with fields missing gets maxConflicts 0: no conflict copies).
        if (!std::regex_search(config, m,
                               std::regex("<defaults>\\s*(<folder [\\s\\S]*?</folder>)")))
            throw std::runtime_error("no default folder");
        std::string folderXml = m[1].str();
        replaceOnce(folderXml, "id=\"\"", "id=\"linvara-tree\"");
        replaceOnce(folderXml, "label=\"\"", "label=\"tree\"");
        replaceOnce(folderXml, "path=\"~\"", "path=\"" + folder.string() + "\"");
        replaceOnce(folderXml, "fsWatcherDelayS=\"10\"", "fsWatcherDelayS=\"1\"");
        replaceOnce(folderXml, "</device>",
                    "</device>\n<device id=\"" + other.id +
                        "\" introducedBy=\"\"><encryptionPassword></encryptionPassword></device>");
        const std::string peerXml =
            "<device id=\"" + other.id +
            "\" name=\"peer\" compression=\"metadata\" introducer=\"false\" "
            "skipIntroductionRemovals=\"false\" introducedBy=\"\"><address>tcp://127.0.0.1:" +
            std::to_string(other.listenPort) +
            "</address><paused>false</paused><autoAcceptFolders>false</autoAcceptFolders>"
            "</device>\n";
        replaceOnce(config, "    <gui ", folderXml + "\n" + peerXml + "    <gui ");
        writeBytes(home / "config.xml", config);
    }

    void start()
    {
        process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STNOUPGRADE"), QStringLiteral("1"));
        env.insert(QStringLiteral("STNODEFAULTFOLDER"), QStringLiteral("1"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(QString::fromStdString((home / "log.txt").string()));
        process->start(QStringLiteral("syncthing"),
                       {QStringLiteral("serve"),
                        QStringLiteral("--home=%1").arg(QString::fromStdString(home.string())),
                        QStringLiteral("--no-browser"), QStringLiteral("--no-restart")});
        if (!process->waitForStarted())
            throw std::runtime_error("syncthing did not start");
    }

    void stop()
    {
        if (!process)
            return;
        process->terminate();
        if (!process->waitForFinished(10000))
            process->kill();
        process->waitForFinished(5000);
    }

    // Tells Syncthing to look at the folder now.
    void scan() const
    {
        QProcess::execute(
            QStringLiteral("curl"),
            {QStringLiteral("-sf"), QStringLiteral("-X"), QStringLiteral("POST"),
             QStringLiteral("-H"),
             QStringLiteral("X-API-Key: %1").arg(QString::fromStdString(apiKey)),
             QStringLiteral("http://127.0.0.1:%1/rest/db/scan?folder=linvara-tree").arg(guiPort)});
    }
};

std::string urlsOf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\r\n";
    return out;
}

std::string namesOf(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line.substr(0, line.find('=')) + "\r\n";
    return out;
}

std::string fileOrNothing(const fs::path& path)
{
    return fs::exists(path) ? readBytes(path) : std::string();
}

class SyncthingE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        modals.script({});
        a.home = root / "home-a";
        b.home = root / "home-b";
        a.folder = root / "tree-a";
        b.folder = root / "tree-b";
        a.generate();
        b.generate();
        a.configure(b);
        b.configure(a);
        // The tree both start from, in one folder; Syncthing brings it over.
        writeBytes(a.folder / NameTreeFile, namesOf(start));
        writeBytes(a.folder / UrlTreeFile, urlsOf(start));
        a.start();
        b.start();
        ASSERT_TRUE(waitFor([&] {
            a.scan();
            return fileOrNothing(b.folder / UrlTreeFile) == urlsOf(start) &&
                   fileOrNothing(b.folder / NameTreeFile) == namesOf(start);
        })) << "Syncthing did not bring the tree over; see "
            << a.home / "log.txt";
    }

    void TearDown() override
    {
        windowA.reset();
        windowB.reset();
        a.stop();
        b.stop();
    }

    template <typename Condition> bool waitFor(Condition condition, int seconds = 60)
    {
        return QTest::qWaitFor(condition, seconds * 1000);
    }

    std::unique_ptr<TFM_Main> open(const Peer& peer, const char* name)
    {
        fs::create_directories(root / name);
        auto window = std::make_unique<TFM_Main>(modals, root / name / "linvara.INI", peer.folder);
        window->setJournalDir(root / name / "state");
        window->FM_MainOnSetupShow();
        window->show();
        window->folderWatcher()->setQuietPeriod(500);
        return window;
    }

    static void addLink(TFM_Main& window, const std::string& stored)
    {
        const LinkTree::Step step(window.Tree, "New link");
        window.Tree.addLastChild(1, std::string(namePart(stored)), stored);
    }

    // Both folders hold every one of the links in their tree files, and no
    // conflict copy is left.
    bool bothHold(const std::vector<std::string>& links)
    {
        for (const Peer* peer : {&a, &b}) {
            const std::string urls = fileOrNothing(peer->folder / UrlTreeFile);
            const std::string names = fileOrNothing(peer->folder / NameTreeFile);
            for (const std::string& link : links) {
                if (urls.find(link) == std::string::npos ||
                    names.find(link.substr(0, link.find('='))) == std::string::npos)
                    return false;
            }
            for (const auto& entry : fs::directory_iterator(peer->folder))
                if (entry.path().filename().string().find("conflict") != std::string::npos)
                    return false;
        }
        return true;
    }

    const std::vector<std::string> start = {"Shared", "\tmail=http://mail/", "\twiki=http://wiki/"};
    ScratchDir root;
    Modals modals;
    Peer a;
    Peer b;
    std::unique_ptr<TFM_Main> windowA;
    std::unique_ptr<TFM_Main> windowB;
};

} // namespace

TEST_F(SyncthingE2e, EditsOnTwoMachinesAllReachBothFolders)
{
    windowA = open(a, "machine-a");
    windowB = open(b, "machine-b");

    // One after the other: B's window merges what A saved before it saves.
    addLink(*windowA, "a1=http://a1/");
    addLink(*windowB, "b1=http://b1/");
    windowA->EBTN_ExitOnClick();
    a.scan();
    ASSERT_TRUE(waitFor([&] {
        return windowB->sharingStatus().contains(QStringLiteral("merged"));
    })) << windowB->sharingStatus().toStdString();
    windowB->EBTN_ExitOnClick();
    b.scan();
    ASSERT_TRUE(waitFor([&] {
        a.scan();
        b.scan();
        return bothHold({"a1=http://a1/", "b1=http://b1/"});
    })) << fileOrNothing(a.folder / UrlTreeFile)
        << "\n--\n"
        << fileOrNothing(b.folder / UrlTreeFile);

    // At the same moment: Syncthing keeps the loser as a conflict copy, which
    // the next start on either machine merges and removes with its save.
    windowA = open(a, "machine-a");
    windowB = open(b, "machine-b");
    addLink(*windowA, "a2=http://a2/");
    addLink(*windowB, "b2=http://b2/");
    windowA->EBTN_ExitOnClick();
    windowB->EBTN_ExitOnClick();
    a.scan();
    b.scan();
    windowA.reset();
    windowB.reset();
    const std::vector<std::string> all = {"a1=http://a1/", "b1=http://b1/", "a2=http://a2/",
                                          "b2=http://b2/"};
    // Wait until Syncthing has settled the conflict: each folder holds both
    // edits, in its tree files or in a conflict copy.
    ASSERT_TRUE(waitFor([&] {
        a.scan();
        b.scan();
        for (const Peer* peer : {&a, &b}) {
            std::string everything;
            for (const auto& entry : fs::directory_iterator(peer->folder))
                if (entry.path().filename().string().rfind("UrlTree", 0) == 0 &&
                    entry.path().extension() == ".dat")
                    everything += readBytes(entry.path());
            if (everything.find("a2=") == std::string::npos ||
                everything.find("b2=") == std::string::npos)
                return false;
        }
        return true;
    })) << fileOrNothing(a.folder / UrlTreeFile);
    windowA = open(a, "machine-a");
    // Syncthing kept one of the two saves as a conflict copy, and the start merged it.
    EXPECT_TRUE(windowA->sharingStatus().contains(QStringLiteral("Conflict copies left by a "
                                                                 "sync tool were merged")))
        << windowA->sharingStatus().toStdString();
    windowA->EBTN_ExitOnClick();
    a.scan();
    ASSERT_TRUE(waitFor([&] {
        a.scan();
        b.scan();
        return bothHold(all);
    })) << fileOrNothing(a.folder / UrlTreeFile)
        << "\n--\n"
        << fileOrNothing(b.folder / UrlTreeFile);
}

// At the same moment one machine kills a link and the other adds one:
// Syncthing keeps one of the saves as a conflict copy, which is merged against
// the version both grew from, so the kill holds on both and the addition
// reaches both.
TEST_F(SyncthingE2e, AKillAndAnAdditionAtTheSameMomentBothHold)
{
    windowA = open(a, "machine-a");
    windowB = open(b, "machine-b");
    ASSERT_EQ(windowA->Tree.shadowOutline().lines()[2], "\twiki=http://wiki/");
    {
        const LinkTree::Step step(windowA->Tree, "Kill");
        windowA->Tree.remove(3);
    }
    addLink(*windowB, "b3=http://b3/");
    windowA->EBTN_ExitOnClick();
    windowB->EBTN_ExitOnClick();
    a.scan();
    b.scan();
    windowA.reset();
    windowB.reset();
    // Settled: in each folder one tree file lacks the killed link and one
    // holds the added one, the other save being a conflict copy.
    const auto urlFiles = [](const Peer& peer) {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(peer.folder))
            if (entry.path().filename().string().rfind("UrlTree", 0) == 0 &&
                entry.path().extension() == ".dat")
                files.push_back(readBytes(entry.path()));
        return files;
    };
    ASSERT_TRUE(waitFor([&] {
        a.scan();
        b.scan();
        for (const Peer* peer : {&a, &b}) {
            const std::vector<std::string> files = urlFiles(*peer);
            if (files.size() < 2 ||
                std::none_of(files.begin(), files.end(),
                             [](const std::string& f) { return f.find("wiki=") == f.npos; }) ||
                std::none_of(files.begin(), files.end(),
                             [](const std::string& f) { return f.find("b3=") != f.npos; }))
                return false;
        }
        return true;
    })) << fileOrNothing(a.folder / UrlTreeFile);

    windowA = open(a, "machine-a");
    EXPECT_TRUE(windowA->sharingStatus().contains(QStringLiteral("Conflict copies left by a "
                                                                 "sync tool were merged")))
        << windowA->sharingStatus().toStdString();
    const std::vector<std::string> merged = {"Shared", "\tmail=http://mail/", "\tb3=http://b3/"};
    EXPECT_EQ(windowA->Tree.shadowOutline().lines(), merged);
    windowA->EBTN_ExitOnClick();
    a.scan();
    ASSERT_TRUE(waitFor([&] {
        a.scan();
        b.scan();
        return bothHold({"b3=http://b3/"}) &&
               fileOrNothing(a.folder / UrlTreeFile) == urlsOf(merged) &&
               fileOrNothing(b.folder / UrlTreeFile) == urlsOf(merged);
    })) << fileOrNothing(a.folder / UrlTreeFile)
        << "\n--\n"
        << fileOrNothing(b.folder / UrlTreeFile);

    // The other machine starts on the merged tree: the kill stays there too.
    windowB = open(b, "machine-b");
    EXPECT_EQ(windowB->Tree.shadowOutline().lines(), merged);
    EXPECT_EQ(fileOrNothing(b.folder / NameTreeFile), namesOf(merged));
}
