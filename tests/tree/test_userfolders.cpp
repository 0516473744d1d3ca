#include "tree/userfolders.h"

#include "tests/support/scratchdir.h"
#include "tree/asciiinifile.h"
#include "tree/journal.h"
#include "tree/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A row names paths below a scratch folder; "{root}" in a variable stands for it.
struct PlaceCase
{
    const char* name;
    std::vector<std::string> files; // made empty before the look, besides the program
    std::string executable;
    std::string xdgConfigHome;
    std::string expected;
};

void PrintTo(const PlaceCase& row, std::ostream* out)
{
    *out << row.name;
}

const std::string desktopEntry = std::string("usr/share/applications/") + AppId + ".desktop";

class SettingsPlace : public ::testing::TestWithParam<PlaceCase>
{
protected:
    ScratchDir m_root;

    std::string expand(std::string text) const
    {
        if (const auto at = text.find("{root}"); at != std::string::npos)
            text.replace(at, 6, m_root.path().string());
        return text;
    }
    void touch(const std::string& relative) const
    {
        fs::create_directories((m_root / relative).parent_path());
        writeBytes(m_root / relative, "");
    }
};

TEST_P(SettingsPlace, FollowsWhereTheProgramLies)
{
    const PlaceCase& row = GetParam();
    touch(row.executable);
    for (const auto& file : row.files)
        touch(file);
    UserFolders folders;
    folders.home = m_root / "home";
    folders.xdgConfigHome = expand(row.xdgConfigHome);

    EXPECT_EQ(settingsFilePlace(m_root / row.executable, folders), m_root / row.expected);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SettingsPlace,
                         ::testing::Values(PlaceCase{"BuildFolder",
                                                     {"build/CMakeCache.txt"},
                                                     "build/app/linvara",
                                                     "",
                                                     "build/app/linvara.INI"},
                                           PlaceCase{"BuildFolderWithIni",
                                                     {"build/app/linvara.INI"},
                                                     "build/app/linvara",
                                                     "{root}/config",
                                                     "build/app/linvara.INI"},
                                           PlaceCase{"UnpackedFolder",
                                                     {},
                                                     "linvara-1.01/linvara",
                                                     "{root}/config",
                                                     "linvara-1.01/linvara.INI"},
                                           PlaceCase{"BinFolderWithoutDesktopEntry",
                                                     {},
                                                     "home/bin/linvara",
                                                     "{root}/config",
                                                     "home/bin/linvara.INI"},
                                           PlaceCase{"BinFolderWithAnotherProgramsEntry",
                                                     {"usr/share/applications/other.desktop"},
                                                     "usr/bin/linvara",
                                                     "",
                                                     "usr/bin/linvara.INI"},
                                           PlaceCase{"InstalledWithXdgConfigHome",
                                                     {desktopEntry},
                                                     "usr/bin/linvara",
                                                     "{root}/config",
                                                     "config/linvara/linvara.INI"},
                                           PlaceCase{"InstalledWithoutXdgConfigHome",
                                                     {desktopEntry},
                                                     "usr/bin/linvara",
                                                     "",
                                                     "home/.config/linvara/linvara.INI"},
                                           PlaceCase{"InstalledWithARelativeXdgConfigHome",
                                                     {desktopEntry},
                                                     "usr/bin/linvara",
                                                     "config",
                                                     "home/.config/linvara/linvara.INI"},
                                           PlaceCase{"InstalledWithIniBesideIt",
                                                     {desktopEntry, "usr/bin/linvara.INI"},
                                                     "usr/bin/linvara",
                                                     "{root}/config",
                                                     "usr/bin/linvara.INI"},
                                           PlaceCase{"InstalledWithIniBesideItAndNoXdgConfigHome",
                                                     {desktopEntry, "usr/bin/linvara.INI"},
                                                     "usr/bin/linvara",
                                                     "",
                                                     "usr/bin/linvara.INI"},
                                           PlaceCase{"InstalledUnderLocal",
                                                     {"usr/local/share/applications/" +
                                                      std::string(AppId) + ".desktop"},
                                                     "usr/local/bin/linvara",
                                                     "",
                                                     "home/.config/linvara/linvara.INI"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DataHomeTreeDir, FollowsXdgDataHome)
{
    const struct
    {
        const char* xdgDataHome;
        fs::path expected;
    } cases[] = {
        {"/data", "/data/linvara"},
        {"", "/home/u/.local/share/linvara"},
        {"data", "/home/u/.local/share/linvara"},
    };
    for (const auto& c : cases) {
        UserFolders folders;
        folders.home = "/home/u";
        folders.xdgDataHome = c.xdgDataHome;
        EXPECT_EQ(dataHomeTreeDir(folders), c.expected) << c.xdgDataHome;
    }
}

// The folder is there at the start, so that the settings file can be opened
// there; the file itself comes with the first save.
TEST(UserFolder, MadeForTheUserOnlyAndTheSettingsFileComesWithTheFirstSave)
{
    ScratchDir root;
    const fs::path dir = root / "config/linvara";
    createUserFolder(dir);
    for (const auto& made : {root / "config", dir}) {
        struct stat st = {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << made;
    }
    createUserFolder(dir); // already there: nothing to do

    const fs::path ini = dir / "linvara.INI";
    TAsciiIniFile opened(ini);
    EXPECT_EQ(readSettings(opened), Settings{});
    EXPECT_FALSE(fs::exists(ini));
    writeSettings(opened, Settings{});
    opened.close();
    EXPECT_TRUE(fs::is_regular_file(ini));
}

TEST(UserFolder, AFileInTheWayIsAnError)
{
    ScratchDir root;
    writeBytes(root / "config", "not a folder");
    EXPECT_THROW(createUserFolder(root / "config"), fs::filesystem_error);
    EXPECT_THROW(createUserFolder(root / "config/linvara"), fs::filesystem_error);
    EXPECT_EQ(readBytes(root / "config"), "not a folder");
}

TEST(RuntimeDir, TheUsersRuntimeFolderElseTheStateFolder)
{
    ScratchDir root;
    fs::create_directories(root / "run");
    UserFolders folders;
    folders.home = root / "home";
    folders.xdgStateHome = (root / "state").string();
    const struct
    {
        std::string xdgRuntimeDir;
        fs::path expected;
    } cases[] = {
        {(root / "run").string(), root / "run/linvara"},
        {"", root / "state/linvara"},
        {"run", root / "state/linvara"},                    // not absolute
        {(root / "gone").string(), root / "state/linvara"}, // not there
    };
    for (const auto& c : cases) {
        folders.xdgRuntimeDir = c.xdgRuntimeDir;
        EXPECT_EQ(runtimeDir(folders), c.expected) << c.xdgRuntimeDir;
    }
}

// One name per folder however it is written, and a different one for another
// folder of the same name.
TEST(TreeFolderNames, FollowTheCanonicalPathOfTheTreeFolder)
{
    ScratchDir root;
    fs::create_directories(root / "a/Links");
    fs::create_directories(root / "b/Links");
    fs::create_directory_symlink(root / "a/Links", root / "alias");
    const fs::path run = root / "run";

    const fs::path lock = treeLockPath(run, root / "a/Links");
    const fs::path socket = treeSocketPath(run, root / "a/Links");
    EXPECT_EQ(lock.parent_path(), run);
    EXPECT_EQ(socket.parent_path(), run);
    EXPECT_EQ(lock.filename().string(), treeFolderKey(root / "a/Links") + ".lock");
    EXPECT_EQ(socket.filename().string(), treeFolderKey(root / "a/Links") + ".socket");
    EXPECT_EQ(lock.filename().string().rfind("Links-", 0), 0u) << lock;
    // The journal of the same folder carries the same name.
    EXPECT_EQ(journalPath(run, root / "a/Links").stem(), lock.stem());

    for (const fs::path& same : {root / "a/./Links", root / "a/../a/Links/", root / "alias"}) {
        EXPECT_EQ(treeLockPath(run, same), lock) << same;
        EXPECT_EQ(treeSocketPath(run, same), socket) << same;
    }
    EXPECT_NE(treeLockPath(run, root / "b/Links"), lock);
    EXPECT_NE(treeSocketPath(run, root / "b/Links"), socket);
}

TEST(TreeFolderNames, TheSocketFitsASocketAddress)
{
    ScratchDir root;
    const std::string longName(200, 'n');
    fs::create_directories(root / longName);
    const fs::path run = root / "run";
    const fs::path socket = treeSocketPath(run, root / longName);
    EXPECT_LE(socket.native().size(), 107u) << socket;
    EXPECT_EQ(socket.parent_path(), run);
    EXPECT_NE(socket, treeSocketPath(run, root.path())) << "still one name per folder";
    // The lock file is not bound by that length and keeps the folder's name.
    EXPECT_NE(treeLockPath(run, root / longName).filename().string().find(longName),
              std::string::npos);
}

} // namespace
