// A tree goes out to the real Firefox ESR and comes back: the program
// exports it, Firefox imports that file into a fresh profile at start and
// writes its own bookmark file when it quits, and the program imports
// Firefox's file. Firefox runs headless, with no display and no network.
#include "tests/support/scratchdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Outcome
{
    int status = -1; // the exit status; -1 when the program did not exit in time
    std::string out;
    std::string err;
};

// Runs `args` in `dir` with only `env` for an environment, in a process group
// of its own, and kills the whole group when it runs longer than `limit` or
// leaves children behind.
Outcome run(const fs::path& dir, std::vector<std::string> args, std::vector<std::string> env,
            std::chrono::seconds limit)
{
    const fs::path out = dir / ".." / (dir.filename().string() + ".out");
    const fs::path err = dir / ".." / (dir.filename().string() + ".err");
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (o < 0 || e < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
            ::chdir(dir.c_str()) != 0)
            ::_exit(120);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Outcome result;
    if (child < 0)
        return result;
    ::setpgid(child, child);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ::kill(-child, SIGKILL);
    if (done == 0)
        ::waitpid(child, &status, 0);
    else if (done == child && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    result.out = readBytes(out);
    result.err = readBytes(err);
    fs::remove(out);
    fs::remove(err);
    return result;
}

Outcome linvara(const fs::path& dir, std::vector<std::string> args)
{
    args.insert(args.begin(), LINVARA_PROGRAM);
    return run(dir, std::move(args), {"PATH=/usr/bin:/bin", "HOME=/nonexistent"}, 60s);
}

// Firefox ESR as the set-up installs it, or empty.
fs::path firefoxProgram()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir) / "firefox-esr";
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Firefox on a fresh profile in `dir`: at start it replaces its bookmarks
// with those of `bookmarks`, and when it quits it writes its bookmarks back
// to the same file. The screenshot of a local page makes it quit by itself,
// cleanly, once the page is shown.
Outcome firefox(const fs::path& program, const fs::path& dir, const fs::path& bookmarks)
{
    const fs::path profile = dir / "profile";
    fs::create_directories(profile);
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "tmp");
    // The bookmark prefs, and no update, telemetry or connectivity checks.
    std::string prefs = "user_pref(\"browser.places.importBookmarksHTML\", true);\n"
                        "user_pref(\"browser.bookmarks.autoExportHTML\", true);\n"
                        "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                        "user_pref(\"app.update.enabled\", false);\n"
                        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                        "user_pref(\"toolkit.telemetry.enabled\", false);\n"
                        "user_pref(\"network.captive-portal-service.enabled\", false);\n"
                        "user_pref(\"network.connectivity-service.enabled\", false);\n"
                        "user_pref(\"browser.safebrowsing.update.enabled\", false);\n"
                        "user_pref(\"extensions.update.enabled\", false);\n"
                        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n";
    prefs += "user_pref(\"browser.bookmarks.file\", \"" + bookmarks.string() + "\");\n";
    writeBytes(profile / "user.js", prefs);
    writeBytes(dir / "page.html", "<!DOCTYPE html><title>page</title><p>page</p>\n");
    return run(
        dir,
        {program.string(), "--headless", "-no-remote", "-profile", profile.string(), "--screenshot",
         (dir / "shot.png").string(), "file://" + (dir / "page.html").string()},
        {"PATH=/usr/bin:/bin", "HOME=" + (dir / "home").string(),
         "TMPDIR=" + (dir / "tmp").string(), "MOZ_HEADLESS=1", "MOZ_CRASHREPORTER_DISABLE=1"},
        150s);
}

// Both tree files of a tree with folders three deep, names with non-ASCII
// letters, "&", "<", ">" and quotes, and addresses with queries, "&",
// percent escapes and fragments. The addresses are written as Firefox keeps
// them (lower-case hosts, a path after the host, escapes where a browser
// adds them), so any change on the way is a fault.
struct GeneratedTree
{
    std::string names;
    std::string urls;
};

GeneratedTree generatedTree()
{
    const std::vector<std::string> titles = {
        "Caf\xC3\xA9 & cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
        "e",
        "<b>not bold</b> & <i>",
        "Say \"cheese\" & 'smile'",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x9A\xE3\x83\xBC\xE3\x82\xB8",
        "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC < English > none",
        "a&amp;b is written as it reads",
        "Stra\xC3\x9F"
        "e \xE2\x84\x96"
        "5 \xE2\x80\x94 \xE2\x80\x9C"
        "curly\xE2\x80\x9D",
    };
    const std::vector<std::string> addresses = {
        "http://a.example/?a=1&b=2#x",
        "https://b.example/path/to/page?q=%22quoted%22&lang=de#sec-2",
        "https://c.example/caf%C3%A9/?x=%3Cy%3E&amp=1",
        "https://d.example:8443/a;b?c=d=e&f#g&h",
        "http://e.example/~user/index.html?",
    };
    GeneratedTree tree;
    int n = 0;
    auto line = [&](int level, const std::string& name, const std::string& stored) {
        tree.names += std::string(static_cast<std::size_t>(level), '\t') + name + "\r\n";
        tree.urls += std::string(static_cast<std::size_t>(level), '\t') + stored + "\r\n";
    };
    auto link = [&](int level) {
        const std::string name =
            titles[static_cast<std::size_t>(n) % titles.size()] + " " + std::to_string(n);
        std::string address = addresses[static_cast<std::size_t>(n) % addresses.size()];
        address.insert(address.find('/', address.find("//") + 2) + 1, std::to_string(n) + "/");
        line(level, name, name + "=" + address);
        ++n;
    };
    auto folder = [&](int level) {
        const std::string name =
            "[" + titles[static_cast<std::size_t>(n) % titles.size()] + "] " + std::to_string(n);
        line(level, name, name);
        ++n;
    };
    for (int top = 0; top < 3; ++top) {
        folder(0);
        link(1);
        folder(1);
        link(2);
        folder(2);
        link(3);
        link(3);
        link(2);
        link(1);
        folder(1);
        link(2);
    }
    link(0);
    link(0);
    return tree;
}

// Every line of a tree file one level deeper, under the folder `folder`.
std::string under(const std::string& folder, const std::string& lines)
{
    std::string nested = folder + "\r\n";
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);)
        nested += "\t" + line + "\n";
    return nested;
}

TEST(Firefox, RoundTripKeepsEveryFolderNameAndAddress)
{
    const fs::path program = firefoxProgram();
    if (program.empty())
        GTEST_SKIP() << "firefox-esr is not installed (scripts/setup.sh installs it)";

    ScratchDir dir;
    const GeneratedTree original = generatedTree();
    fs::create_directory(dir / "tree");
    writeBytes(dir / "tree" / "NameTree.dat", original.names);
    writeBytes(dir / "tree" / "UrlTree.dat", original.urls);
    const fs::path file = dir / "bookmarks.html";
    const Outcome exported = linvara(dir / "tree", {"--export", file.string()});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const std::string ours = readBytes(file);

    fs::create_directory(dir / "firefox");
    const Outcome browser = firefox(program, dir / "firefox", file);
    ASSERT_EQ(browser.status, 0) << "Firefox did not quit cleanly in time\n"
                                 << browser.out << browser.err;
    const std::string theirs = readBytes(file);
    // Firefox writes its own file, not ours back.
    ASSERT_NE(theirs, ours) << "Firefox did not write its bookmarks\n" << browser.err;
    ASSERT_NE(theirs.find("<H1>Bookmarks Menu</H1>"), std::string::npos) << theirs;

    // Firefox files the top entries of an imported file in its bookmarks
    // menu, and writes the menu's entries as the top entries of its file; its
    // toolbar and other-bookmarks roots appear there as folders only when
    // they hold something, and in a fresh profile they hold nothing. So the
    // folder the import adds holds the original tree, line for line.
    fs::create_directory(dir / "back");
    const Outcome imported = linvara(dir / "back", {"--import", file.string()});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.err, "");
    const std::string names = readBytes(dir / "back" / "NameTree.dat");
    const std::string folder = names.substr(0, names.find("\r\n"));
    EXPECT_EQ(folder.substr(0, 29), "Imported from bookmarks.html ");
    EXPECT_EQ(names, under(folder, original.names));
    EXPECT_EQ(readBytes(dir / "back" / "UrlTree.dat"), under(folder, original.urls));
}

} // namespace
