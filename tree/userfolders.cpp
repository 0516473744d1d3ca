#include "tree/userfolders.h"

#include "tree/journal.h"
#include "tree/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The variable's folder, or `fallback` below the home folder when the
// variable is unset, empty or not absolute.
fs::path baseFolder(const std::string& variable, const fs::path& home, const char* fallback)
{
    const fs::path path(variable);
    return path.is_absolute() ? path : home / fallback;
}

} // namespace

UserFolders UserFolders::fromEnvironment()
{
    UserFolders folders;
    folders.home = environmentValue("HOME");
    if (folders.home.empty()) {
        if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
            folders.home = entry->pw_dir;
    }
    folders.xdgConfigHome = environmentValue("XDG_CONFIG_HOME");
    folders.xdgDataHome = environmentValue("XDG_DATA_HOME");
    folders.xdgStateHome = environmentValue("XDG_STATE_HOME");
    folders.xdgRuntimeDir = environmentValue("XDG_RUNTIME_DIR");
    return folders;
}

fs::path UserFolders::configHome() const
{
    return baseFolder(xdgConfigHome, home, ".config");
}

fs::path UserFolders::dataHome() const
{
    return baseFolder(xdgDataHome, home, ".local/share");
}

fs::path UserFolders::stateHome() const
{
    return baseFolder(xdgStateHome, home, ".local/state");
}

bool isInstalled(const fs::path& executable)
{
    const fs::path dir = fs::absolute(executable).parent_path();
    if (dir.filename() != "bin")
        return false;
    std::error_code ec;
    return fs::is_regular_file(
        dir.parent_path() / "share" / "applications" / (std::string(AppId) + ".desktop"), ec);
}

fs::path settingsFilePlace(const fs::path& executable, const UserFolders& folders)
{
    const fs::path beside = settingsFilePath(executable);
    std::error_code ec;
    if (fs::exists(beside, ec) || !isInstalled(executable))
        return beside;
    return folders.configHome() / "linvara" / "linvara.INI";
}

fs::path dataHomeTreeDir(const UserFolders& folders)
{
    return folders.dataHome() / "linvara";
}

fs::path journalDir(const UserFolders& folders)
{
    return folders.stateHome() / "linvara";
}

fs::path runtimeDir(const UserFolders& folders)
{
    const fs::path runtime(folders.xdgRuntimeDir);
    std::error_code ec;
    if (runtime.is_absolute() && fs::is_directory(runtime, ec))
        return runtime / "linvara";
    return journalDir(folders);
}

fs::path treeLockPath(const fs::path& runDir, const fs::path& treeDir)
{
    return runDir / (treeFolderKey(treeDir) + ".lock");
}

fs::path treeSocketPath(const fs::path& runDir, const fs::path& treeDir)
{
    constexpr std::size_t SocketPathMax = 107; // sun_path less its terminating zero
    const std::string key = treeFolderKey(treeDir);
    fs::path path = runDir / (key + ".socket");
    if (path.native().size() > SocketPathMax)
        path = runDir / (key.substr(key.size() - 16) + ".socket");
    return path;
}

void createUserFolder(const fs::path& dir)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path())
            break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            const int error = errno;
            throw fs::filesystem_error("Cannot create the folder", *it,
                                       std::error_code(error, std::generic_category()));
        }
    }
    if (!fs::is_directory(dir, ec))
        throw fs::filesystem_error("Not a folder", dir,
                                   std::make_error_code(std::errc::not_a_directory));
}
