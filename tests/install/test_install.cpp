// The program as a user gets it: installed with `cmake --install` into a
// scratch folder (DESTDIR), packed by CPack into a Debian package, and started
// the way its desktop entry starts it.
#include "tests/e2e/e2e_fixture.h"
#include "tree/userfolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

const std::string Id = AppId;
const int IconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// The files an install puts below its prefix /usr.
std::set<std::string> expectedFiles()
{
    std::set<std::string> files{
        "usr/bin/linvara",
        "usr/share/applications/" + Id + ".desktop",
        "usr/share/metainfo/" + Id + ".metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/" + Id + ".svg",
        "usr/share/man/man1/linvara.1.gz",
        "usr/share/doc/linvara/changelog.gz",
        "usr/share/doc/linvara/copyright",
    };
    for (const int size : IconSizes) {
        const std::string folder = std::to_string(size) + 'x' + std::to_string(size);
        files.insert("usr/share/icons/hicolor/" + folder + "/apps/" + Id + ".png");
    }
    return files;
}

std::set<std::string> regularFilesBelow(const fs::path& root)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), root).string());
    }
    return files;
}

// The caller's environment with some variables set and some taken out.
std::vector<std::string> environment(const std::vector<std::string>& base,
                                     const std::vector<std::pair<std::string, std::string>>& set,
                                     const std::vector<std::string>& unset = {})
{
    std::vector<std::string> env;
    for (const auto& var : base) {
        const auto name = var.substr(0, var.find('='));
        const bool replaced =
            std::any_of(set.begin(), set.end(), [&](const auto& s) { return s.first == name; });
        if (!replaced && std::find(unset.begin(), unset.end(), name) == unset.end())
            env.push_back(var);
    }
    for (const auto& [name, value] : set)
        env.push_back(name + '=' + value);
    return env;
}

std::vector<std::string> callersEnvironment()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}

struct Outcome
{
    bool ok = false;
    std::string output;
};

// Runs a command to its end; whether it ended with exit code 0, and what it wrote.
Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& dir, Clock::duration patience = Patience)
{
    const fs::path log = dir / ".run.log";
    Process p(args, env, dir, log);
    const auto status = p.waitFor(patience);
    Outcome outcome{status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0, p.output()};
    fs::remove(log);
    if (!status)
        outcome.output += "\n(timed out)";
    return outcome;
}

std::string commandText(const std::vector<std::string>& args)
{
    std::string text;
    for (const auto& a : args)
        text += a + ' ';
    return text;
}

// `cmake --install` of the build, with the prefix /usr, below `root`.
void installInto(const fs::path& root, const std::vector<std::string>& env)
{
    fs::create_directories(root);
    const std::vector<std::string> args{LINVARA_CMAKE, "--install", LINVARA_BUILD_DIR, "--prefix",
                                        "/usr"};
    const auto outcome =
        run(args, environment(env, {{"DESTDIR", root.string()}}), root.parent_path(), 2 * Patience);
    ASSERT_TRUE(outcome.ok) << commandText(args) << "failed:\n" << outcome.output;
}

// The value of a key of the desktop entry's main group.
std::string desktopEntryValue(const fs::path& file, const std::string& key)
{
    std::istringstream lines(readBytes(file));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key + '=', 0) == 0)
            return line.substr(key.size() + 1);
    }
    return {};
}

// The width and height a PNG file's header gives, or -1 when it is no PNG.
std::pair<int, int> pngSize(const fs::path& file)
{
    const std::string bytes = readBytes(file);
    if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {-1, -1};
    auto number = [&](std::size_t at) {
        int n = 0;
        for (std::size_t k = at; k < at + 4; ++k)
            n = n << 8 | static_cast<unsigned char>(bytes[k]);
        return n;
    };
    return {number(16), number(20)};
}

class Installed : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(installInto(m_root, m_env)); }

    ScratchDir m_scratch;
    fs::path m_root = m_scratch / "root";
    std::vector<std::string> m_env = callersEnvironment();
};

TEST_F(Installed, PutsTheProgramAndItsDesktopFilesBelowThePrefix)
{
    EXPECT_EQ(regularFilesBelow(m_root), expectedFiles());
    EXPECT_EQ(fs::status(m_root / "usr/bin/linvara").permissions() & fs::perms::others_exec,
              fs::perms::others_exec);
    // What the program looks at to know it is installed.
    EXPECT_TRUE(isInstalled(m_root / "usr/bin/linvara"));
}

TEST_F(Installed, DesktopEntryValidatesAndStartsTheProgramWithItsTreeInTheDataHome)
{
    const fs::path entry = m_root / "usr/share/applications" / (Id + ".desktop");
    const auto validation = run({"desktop-file-validate", entry.string()}, m_env, m_scratch.path());
    EXPECT_TRUE(validation.ok) << validation.output;
    EXPECT_EQ(validation.output, "");
    EXPECT_EQ(desktopEntryValue(entry, "Exec"), "linvara --data-home");
    EXPECT_EQ(desktopEntryValue(entry, "Icon"), Id);
    EXPECT_EQ(desktopEntryValue(entry, "Type"), "Application");
}

// validate-tree also checks that the metadata's desktop entry is installed.
TEST_F(Installed, MetadataValidatesWithItsDesktopEntryAndScreenshot)
{
    const auto validation = run({"appstreamcli", "validate-tree", "--no-net", m_root.string()},
                                m_env, m_scratch.path());
    EXPECT_TRUE(validation.ok) << validation.output;
    const std::string metainfo = readBytes(m_root / "usr/share/metainfo" / (Id + ".metainfo.xml"));
    EXPECT_NE(metainfo.find("<id>" + Id + "</id>"), std::string::npos) << metainfo;
    EXPECT_NE(metainfo.find("main-window.png</image>"), std::string::npos) << metainfo;
}

TEST_F(Installed, IconsAreDrawnAtTheirSizes)
{
    for (const int size : IconSizes) {
        const std::string folder = std::to_string(size) + 'x' + std::to_string(size);
        EXPECT_EQ(pngSize(m_root / "usr/share/icons/hicolor" / folder / "apps" / (Id + ".png")),
                  std::make_pair(size, size))
            << folder;
    }
    EXPECT_NE(
        readBytes(m_root / "usr/share/icons/hicolor/scalable/apps" / (Id + ".svg")).find("<svg"),
        std::string::npos);
}

// A terminal without a display still gets the help and the version.
TEST_F(Installed, AnswersHelpAndVersionWithoutADisplay)
{
    const auto env = environment(m_env, {{"QT_QPA_PLATFORM", "xcb"}},
                                 {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"});
    const std::string program = (m_root / "usr/bin/linvara").string();
    const auto version = run({program, "--version"}, env, m_scratch.path());
    EXPECT_TRUE(version.ok) << version.output;
    EXPECT_EQ(version.output, "Linvara " LINVARA_VERSION "\n");
    const auto help = run({program, "--help"}, env, m_scratch.path());
    EXPECT_TRUE(help.ok) << help.output;
    EXPECT_EQ(help.output.rfind("Usage: linvara [options]\n", 0), 0u) << help.output;
    for (const char* option : {"--tree-dir <dir>", "--data-home", "--version"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
}

// One line of `dpkg-deb -c`: mode, owner, size, date, time, path.
struct PackedFile
{
    std::string mode;
    std::string owner;
    std::string path;
};

TEST(DebianPackage, HoldsTheInstalledFilesAndDependsOnTheLibrariesItLinks)
{
    ScratchDir scratch;
    const auto env = callersEnvironment();
    const std::vector<std::string> cpack{LINVARA_CPACK,
                                         "-G",
                                         "DEB",
                                         "-B",
                                         scratch.path().string(),
                                         "--config",
                                         std::string(LINVARA_BUILD_DIR) + "/CPackConfig.cmake"};
    const auto packed = run(cpack, env, scratch.path(), 6 * Patience);
    ASSERT_TRUE(packed.ok) << commandText(cpack) << "failed:\n" << packed.output;

    const auto arch = run({"dpkg", "--print-architecture"}, env, scratch.path());
    ASSERT_TRUE(arch.ok) << arch.output;
    const fs::path deb = scratch / ("linvara_" LINVARA_VERSION "_" +
                                    arch.output.substr(0, arch.output.find('\n')) + ".deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb << " is missing; cpack said:\n" << packed.output;

    const auto listing = run({"dpkg-deb", "-c", deb.string()}, env, scratch.path());
    ASSERT_TRUE(listing.ok) << listing.output;
    std::set<std::string> files;
    std::istringstream lines(listing.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        PackedFile f;
        std::string size, date, time;
        fields >> f.mode >> f.owner >> size >> date >> time >> f.path;
        EXPECT_EQ(f.owner, "root/root") << line;
        if (f.mode.front() != '-')
            continue;
        ASSERT_EQ(f.path.rfind("./", 0), 0u) << line;
        f.path.erase(0, 2);
        EXPECT_EQ(f.mode, f.path == "usr/bin/linvara" ? "-rwxr-xr-x" : "-rw-r--r--") << line;
        files.insert(f.path);
    }
    EXPECT_EQ(files, expectedFiles()) << listing.output;

    auto field = [&](const std::string& name) {
        const auto out = run({"dpkg-deb", "-f", deb.string(), name}, env, scratch.path());
        EXPECT_TRUE(out.ok) << out.output;
        return out.output.substr(0, out.output.find('\n'));
    };
    EXPECT_EQ(field("Package"), "linvara");
    EXPECT_EQ(field("Version"), LINVARA_VERSION);
    EXPECT_EQ(field("Section"), "web");
    EXPECT_NE(field("Maintainer"), "");
    // The dependencies come from the libraries the program links, with versions.
    const std::string depends = field("Depends");
    for (const char* library : {"libc6 (>=", "libqt6core6 (>=", "libqt6gui6 (>=",
                                "libqt6widgets6 (>=", "libqt6svg6 (>=", "libstdc++6 (>="})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;

    if (!run({"sh", "-c", "command -v lintian"}, env, scratch.path()).ok) {
        std::cout << "lintian is not installed; the package was not checked by it\n";
        return;
    }
    const auto lintian =
        run({"lintian", "--fail-on", "error", deb.string()}, env, scratch.path(), 6 * Patience);
    EXPECT_TRUE(lintian.ok) << lintian.output;
    std::istringstream tags(lintian.output);
    for (std::string line; std::getline(tags, line);)
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    std::cout << "lintian:\n" << lintian.output;
}

// Started from the menu by a user who cannot write to the program's folder:
// the settings go to $XDG_CONFIG_HOME/linvara, the tree to
// $XDG_DATA_HOME/linvara (here unset, so ~/.local/share/linvara), both made
// at the start, and nothing to the program's folder or the current directory.
class InstalledProgram : public EndToEnd
{};

TEST_F(InstalledProgram, StartedFromItsDesktopEntryKeepsSettingsAndTreeInTheUsersFolders)
{
    // The user must get through the scratch folder to the program and home.
    fs::permissions(m_scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    const fs::path root = m_scratch / "root";
    ASSERT_NO_FATAL_FAILURE(installInto(root, m_env));
    const fs::path bin = root / "usr/bin";
    const fs::path home = m_scratch / "home";
    const fs::path runtime = m_scratch / "user-runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);

    // As root the program runs as the unprivileged user 65534, who owns only
    // the home; otherwise the program's folder is made read-only.
    const bool asRoot = ::geteuid() == 0;
    const uid_t user = asRoot ? 65534 : ::geteuid();
    std::vector<std::string> args;
    if (asRoot) {
        for (const auto& dir : {home, runtime})
            ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0) << dir;
        args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    } else {
        fs::permissions(bin, fs::perms::owner_write, fs::perm_options::remove);
    }
    struct Restore
    {
        fs::path bin;
        ~Restore() { fs::permissions(bin, fs::perms::owner_write, fs::perm_options::add); }
    } restore{bin};

    const fs::path settingsHome = home / "settings";
    const auto env = environment(m_env,
                                 {{"HOME", home.string()},
                                  {"XDG_CONFIG_HOME", settingsHome.string()},
                                  {"XDG_RUNTIME_DIR", runtime.string()},
                                  {"PATH", bin.string() + ':' + std::getenv("PATH")}},
                                 {"XDG_DATA_HOME", "XDG_CACHE_HOME"});

    // The premise: the user the program runs as cannot write to its folder.
    auto asUser = args;
    asUser.insert(asUser.end(), {"sh", "-c", "test -w \"$0\"", bin.string()});
    ASSERT_FALSE(run(asUser, env, home).ok) << bin << " is writable by the program's user";

    // The desktop entry's command line, run from the home folder as a
    // launcher does (the entry has no field codes).
    std::istringstream exec(
        desktopEntryValue(root / "usr/share/applications" / (Id + ".desktop"), "Exec"));
    for (std::string word; exec >> word;)
        args.push_back(word);
    m_app = std::make_unique<Process>(args, env, home, m_logs / "linvara.log");

    // A first start finds no tree, says so in a box or two, and starts with an empty one.
    std::optional<Window> w;
    waitUntil("the main window is shown", [&] {
        if (const auto status = m_app->status())
            throw std::runtime_error("the program ended early (" + describeStatus(*status) +
                                     "):\n" + m_app->output());
        w = mainWindow();
        if (w)
            return true;
        if (const auto box = tool({"xdotool", "search", "--onlyvisible", "--name", "^Error$"},
                                  /*mayFail=*/true))
            pressKeys(box->substr(0, box->find('\n')), "Return", /*mayFail=*/true);
        return false;
    });
    paintedPixels(*w);
    tool({"import", "-window", w->id, (artefacts() / "installed-window.png").string()},
         /*mayFail=*/true);
    clickExit(*w);
    ASSERT_NO_FATAL_FAILURE(expectCleanExit());

    const fs::path settingsDir = settingsHome / "linvara";
    const fs::path treeDir = home / ".local/share/linvara";
    // The first window from the menu is placed for a newcomer; the rest of
    // the settings are the defaults.
    const std::string settings = readIfPresent(settingsDir / "linvara.INI");
    const std::string defaults(DefaultSettings);
    const auto colours = defaults.find("[COLOURS]");
    ASSERT_NE(settings.find("[COLOURS]"), std::string::npos) << settings;
    EXPECT_EQ(settings.substr(settings.find("[COLOURS]")), defaults.substr(colours));
    EXPECT_EQ(settings.find("SIZEWIDTH=270\r\n"), std::string::npos) << settings;
    EXPECT_EQ(entryNames(settingsDir), (std::set<std::string>{"linvara.INI"}));
    EXPECT_EQ(entryNames(treeDir), (std::set<std::string>{"NameTree.dat", "UrlTree.dat"}));
    for (const auto& dir : {settingsDir, treeDir}) {
        struct stat st = {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
        EXPECT_EQ(st.st_uid, user) << dir;
    }
    EXPECT_EQ(entryNames(bin), (std::set<std::string>{"linvara"}));
    for (const char* name : {"NameTree.dat", "UrlTree.dat", "linvara.INI"})
        EXPECT_FALSE(fs::exists(home / name)) << name;
}

} // namespace
