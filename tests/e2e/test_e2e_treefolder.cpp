// One window per tree folder, with real processes on one X server: a second
// start hands over to the open window, a window killed outright leaves a lock
// that the next start takes over, and --import and --export on the command
// line are done by the open window.
#include "tests/e2e/e2e_fixture.h"

#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace e2e;

constexpr std::string_view Names = "Search\r\n"
                                   "\tEngine one\r\n"
                                   "Home page\r\n";
constexpr std::string_view Urls = "Search\r\n"
                                  "\tEngine one=http://engine.example/\r\n"
                                  "Home page=ftp://files.example/pub/\r\n";

constexpr std::string_view Bookmarks = "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                                       "<TITLE>Bookmarks</TITLE><H1>Bookmarks</H1>\n"
                                       "<DL><p>\n"
                                       "<DT><H3>Reading</H3>\n"
                                       "<DL><p>\n"
                                       "<DT><A HREF=\"https://read.example/one\">Read one</A>\n"
                                       "<DT><A HREF=\"https://read.example/two\">Read two</A>\n"
                                       "</DL><p>\n"
                                       "</DL><p>\n";

class TreeFolderEndToEnd : public EndToEnd
{
protected:
    // Runs the program to its end with `args`, in `dir`.
    std::pair<int, std::string> run(const std::vector<std::string>& args, const fs::path& dir)
    {
        std::vector<std::string> command{m_program.string()};
        command.insert(command.end(), args.begin(), args.end());
        Process p(command, m_env, dir, m_logs / ("run-" + std::to_string(m_runs++) + ".log"));
        const auto status = p.waitFor(Patience);
        if (!status)
            throw std::runtime_error("the program did not end:\n" + p.output());
        return {WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, p.output()};
    }

    // The shown windows titled "Linvara".
    std::size_t shownWindows()
    {
        const auto ids = tool({"xdotool", "search", "--onlyvisible", "--name", "^Linvara$"},
                              /*mayFail=*/true);
        std::size_t count = 0;
        std::istringstream list(ids.value_or(""));
        for (std::string id; list >> id;) {
            const auto shell =
                tool({"xdotool", "getwindowgeometry", "--shell", id}, /*mayFail=*/true);
            if (shell && shell->find("WIDTH=1\n") == std::string::npos)
                ++count;
        }
        return count;
    }

    std::string focusedWindow()
    {
        const auto id = tool({"xdotool", "getwindowfocus"}, /*mayFail=*/true);
        return id ? id->substr(0, id->find('\n')) : std::string();
    }

    std::set<std::string> runtimeFiles() const
    {
        const fs::path dir = m_scratch / "runtime/linvara";
        return fs::exists(dir) ? entryNames(dir) : std::set<std::string>{};
    }

    int m_runs = 0;
};

TEST_F(TreeFolderEndToEnd, ASecondStartOnTheFolderRaisesTheOpenWindowAndEnds)
{
    writeTree(Names, Urls);
    const Window w = start();
    paintedPixels(w);
    // The lock and the socket lie outside the tree folder.
    const std::set<std::string> held = runtimeFiles();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_TRUE(held.begin()->starts_with("work-") && held.begin()->ends_with(".lock"))
        << *held.begin();
    EXPECT_TRUE(held.rbegin()->ends_with(".socket")) << *held.rbegin();

    // The focus goes elsewhere; the second start brings it back.
    const std::string root = tool({"xdotool", "search", "--maxdepth", "0", ""}).value();
    tool({"xdotool", "windowfocus", root.substr(0, root.find('\n'))});
    ASSERT_NE(focusedWindow(), w.id);

    for (const auto& [dir, args] : {std::pair<fs::path, std::vector<std::string>>{m_work, {}},
                                    {m_scratch.path(), {"--tree-dir", "./work/"}}}) {
        const auto [status, output] = run(args, dir);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "");
        EXPECT_EQ(shownWindows(), 1u);
    }
    waitUntil("the open window has the focus", [&] { return focusedWindow() == w.id; });

    // A start on another folder opens a window of its own.
    fs::create_directories(m_scratch / "other");
    writeBytes(m_scratch / "other/NameTree.dat", Names);
    writeBytes(m_scratch / "other/UrlTree.dat", Urls);
    Process other({m_program.string()}, m_env, m_scratch / "other", m_logs / "other.log");
    waitUntil("a second window is shown", [&] { return shownWindows() == 2; });
    EXPECT_EQ(runtimeFiles().size(), 4u);
    other.kill();

    // The first window still works, and ends as ever, leaving nothing behind.
    clickExit(w);
    expectCleanExit();
    expectTreeFiles(Names, Urls, Names, Urls);
    EXPECT_EQ(runtimeFiles(), std::set<std::string>{});
}

TEST_F(TreeFolderEndToEnd, AStartAfterTheWindowWasKilledTakesTheFolderOver)
{
    writeTree(Names, Urls);
    start();
    m_app->signal(SIGKILL);
    ASSERT_TRUE(m_app->waitFor(Patience));
    ASSERT_EQ(runtimeFiles().size(), 2u) << "the killed window's lock and socket are left";

    const Window w = start();
    // And it holds the folder: a start now is handed over to it.
    const auto [status, output] = run({}, m_work);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(shownWindows(), 1u);
    clickExit(w);
    expectCleanExit();
    expectTreeFiles(Names, Urls, Names, Urls);
    EXPECT_EQ(runtimeFiles(), std::set<std::string>{});
}

// The open window imports; the command says what a command without a window
// says. The import is unsaved in the window until Exit, and an export holds it.
TEST_F(TreeFolderEndToEnd, TheCommandLineImportsAndExportsThroughTheOpenWindow)
{
    writeBytes(m_scratch / "x.html", Bookmarks);
    // The same import into a copy of the tree with no window open.
    const fs::path alone = m_scratch / "alone";
    fs::create_directories(alone);
    writeBytes(alone / "NameTree.dat", Names);
    writeBytes(alone / "UrlTree.dat", Urls);
    const auto [aloneStatus, aloneOutput] = run({"--import", "../x.html"}, alone);
    ASSERT_EQ(aloneStatus, 0) << aloneOutput;
    ASSERT_NE(aloneOutput.find("2 links in 1 folder imported into"), std::string::npos)
        << aloneOutput;

    writeTree(Names, Urls);
    const Window w = start();
    const auto [status, output] = run({"--import", "../x.html"}, m_work);
    EXPECT_EQ(status, aloneStatus);
    EXPECT_EQ(output, aloneOutput);
    EXPECT_EQ(readBytes(m_work / "NameTree.dat"), Names) << "the window saves, not the command";

    // An export sees the window's unsaved import.
    const auto [exported, exportOutput] = run({"--export", "../out.html"}, m_work);
    EXPECT_EQ(exported, 0) << exportOutput;
    EXPECT_EQ(exportOutput, "4 links in 3 folders exported to ../out.html\n");
    const std::string html = readIfPresent(m_scratch / "out.html");
    for (const char* address : {"http://engine.example/", "https://read.example/one",
                                "https://read.example/two", "ftp://files.example/pub/"})
        EXPECT_NE(html.find(address), std::string::npos) << address << " in\n" << html;

    // Errors come back as text with a non-zero status, and change nothing.
    const auto [missing, missingOutput] = run({"--import", "../none.html"}, m_work);
    EXPECT_EQ(missing, 1);
    EXPECT_TRUE(missingOutput.starts_with("linvara: ../none.html: ")) << missingOutput;
    const auto [badExport, badExportOutput] = run({"--export", "../out.txt"}, m_work);
    EXPECT_EQ(badExport, 1);
    EXPECT_TRUE(badExportOutput.starts_with("linvara: ")) << badExportOutput;
    EXPECT_FALSE(tool({"xdotool", "search", "--onlyvisible", "--name", "^Error$"}, true))
        << "the window showed an error box";

    clickExit(w);
    expectCleanExit();
    EXPECT_EQ(readBytes(m_work / "NameTree.dat"), readBytes(alone / "NameTree.dat"));
    EXPECT_EQ(readBytes(m_work / "UrlTree.dat"), readBytes(alone / "UrlTree.dat"));
}

// --sync-xbel hands the XBEL file of a bookmark-sync extension to the open
// window, which follows it from then on both ways: a browser's change (a
// peer writing the file as the extension does) reaches the window's tree, and
// a change of the window's tree reaches the file, every id kept.
TEST_F(TreeFolderEndToEnd, TheOpenWindowFollowsAnXbelFileBothWays)
{
    const fs::path peerScript = fs::path(XBEL_PEER_DIR) / "peer.js";
    ASSERT_TRUE(fs::exists(fs::path(XBEL_PEER_DIR) / "node_modules" / "fast-xml-parser"))
        << "the peer's XML library is missing: run scripts/setup.sh";
    const fs::path xbel = m_scratch / "sync.xbel";
    const auto peer = [&](const std::vector<std::string>& args) {
        std::vector<std::string> command{"node", peerScript.string()};
        command.insert(command.end(), args.begin(), args.end());
        Process p(command, m_env, m_scratch.path(),
                  m_logs / ("peer-" + std::to_string(m_runs++) + ".log"));
        const auto status = p.waitFor(Patience);
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << p.output();
        return p.output();
    };
    // The window's tree, unsaved changes included, as an export shows it.
    const auto shown = [&] {
        const auto [status, output] = run({"--export", "../shown.html"}, m_work);
        EXPECT_EQ(status, 0) << output;
        return readIfPresent(m_scratch / "shown.html");
    };

    writeTree(Names, Urls);
    const Window w = start();
    const auto [synced, syncOutput] = run({"--sync-xbel", "../sync.xbel"}, m_work);
    ASSERT_EQ(synced, 0) << syncOutput;
    EXPECT_NE(syncOutput.find("follows the file"), std::string::npos) << syncOutput;
    EXPECT_EQ(peer({"dump", xbel.string()}),
              R"({"highestId":3,"items":[{"type":"folder","id":1,"title":"Search","children":[)"
              R"({"type":"bookmark","id":2,"url":"http://engine.example/","title":"Engine one"}]},)"
              R"({"type":"bookmark","id":3,"url":"ftp://files.example/pub/","title":"Home page"}]})"
              "\n");

    // A browser adds a bookmark to Search and renames Home page.
    peer({"edit", xbel.string(),
          R"([{"op":"add","parent":1,"type":"bookmark","title":"Engine two",)"
          R"("url":"http://two.example/"},{"op":"rename","id":3,"title":"Files"}])"});
    waitUntil("the browser's bookmark is in the window", [&] {
        const std::string html = shown();
        return html.find("http://two.example/") != std::string::npos &&
               html.find(">Files<") != std::string::npos;
    });

    // The window's tree changes (an import through it): the file follows.
    writeBytes(m_scratch / "x.html", Bookmarks);
    const auto [imported, importOutput] = run({"--import", "../x.html"}, m_work);
    ASSERT_EQ(imported, 0) << importOutput;
    std::string dump;
    waitUntil("the window's import is in the file", [&] {
        dump = peer({"dump", xbel.string()});
        return dump.find("https://read.example/two") != std::string::npos;
    });
    // The peer's ids kept; the import's folder, its folder and links new above 4.
    const std::string kept =
        R"({"highestId":8,"items":[{"type":"folder","id":1,"title":"Search","children":[)"
        R"({"type":"bookmark","id":2,"url":"http://engine.example/","title":"Engine one"},)"
        R"({"type":"bookmark","id":4,"url":"http://two.example/","title":"Engine two"}]},)"
        R"({"type":"bookmark","id":3,"url":"ftp://files.example/pub/","title":"Files"},)"
        R"({"type":"folder","id":5,"title":"Imported from x.html )";
    EXPECT_TRUE(dump.starts_with(kept)) << dump;
    EXPECT_NE(dump.find(R"({"type":"folder","id":6,"title":"Reading","children":[)"
                        R"({"type":"bookmark","id":7,"url":"https://read.example/one",)"
                        R"("title":"Read one"},{"type":"bookmark","id":8,)"
                        R"("url":"https://read.example/two","title":"Read two"}]}]}]})"),
              std::string::npos)
        << dump;

    clickExit(w);
    expectCleanExit();
    // The window saves what came in and what it sent.
    const std::string urls = readBytes(m_work / "UrlTree.dat");
    EXPECT_TRUE(
        urls.starts_with("Search\r\n\tEngine one=http://engine.example/\r\n"
                         "\tEngine two=http://two.example/\r\nFiles=ftp://files.example/pub/\r\n"
                         "Imported from x.html "))
        << urls;
    EXPECT_TRUE(urls.ends_with("\tReading\r\n\t\tRead one=https://read.example/one\r\n"
                               "\t\tRead two=https://read.example/two\r\n"))
        << urls;
}

// While a dialog is open in the window, the import waits for it to close
// (a change under a dialog could meet what the dialog does), then lands.
TEST_F(TreeFolderEndToEnd, AnImportWaitsForADialogOpenInTheWindow)
{
    writeBytes(m_scratch / "x.html", Bookmarks);
    writeTree(Names, Urls);
    const Window w = start();
    paintedPixels(w);
    // The first entry is selected with a click, then its "Edit" button opens
    // the edit dialog (the button lies at 118, 2 in the tool strip at 7, 6).
    tool(
        {"xdotool", "mousemove", std::to_string(w.x + 48), std::to_string(w.y + 40), "click", "1"});
    tool({"xdotool", "mousemove", std::to_string(w.x + 7 + 118 + 14),
          std::to_string(w.y + 6 + 2 + 6), "click", "1"});
    auto dialog = [&] {
        return tool({"xdotool", "search", "--onlyvisible", "--name", "^Modify$"}, true);
    };
    waitUntil("the edit dialog is shown", [&] { return dialog().has_value(); });

    Process command({m_program.string(), "--import", "../x.html"}, m_env, m_work,
                    m_logs / "import.log");
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(command.status()) << "the import did not wait:\n" << command.output();
    EXPECT_EQ(readBytes(m_work / "NameTree.dat"), Names);

    const std::string box = dialog().value_or("");
    waitUntil("the edit dialog is closed", [&] {
        pressKeys(box.substr(0, box.find('\n')), "Return", /*mayFail=*/true);
        return !dialog();
    });
    const auto status = command.waitFor(Patience);
    ASSERT_TRUE(status) << command.output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << command.output();
    EXPECT_NE(command.output().find("2 links in 1 folder imported into"), std::string::npos)
        << command.output();

    clickExit(w);
    expectCleanExit();
    EXPECT_NE(readBytes(m_work / "NameTree.dat").find("\r\n\tReading\r\n\t\tRead one\r\n"),
              std::string::npos)
        << readBytes(m_work / "NameTree.dat");
}

} // namespace
