#pragma once

#include <filesystem>
#include <string>

// The folders of the user the program runs for, as the freedesktop base
// directory conventions name them. An empty or relative XDG variable counts
// as unset.
struct UserFolders
{
    std::filesystem::path home;
    std::string xdgConfigHome;
    std::string xdgDataHome;
    std::string xdgStateHome;
    std::string xdgRuntimeDir;

    // From HOME (or the password database when it is unset), XDG_CONFIG_HOME,
    // XDG_DATA_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR.
    static UserFolders fromEnvironment();

    std::filesystem::path configHome() const;
    std::filesystem::path dataHome() const;
    std::filesystem::path stateHome() const;
};

// The name the desktop knows the program by: its desktop entry is
// <prefix>/share/applications/<AppId>.desktop.
inline constexpr const char* AppId = LINVARA_APP_ID;

// An installed program lies in <prefix>/bin with its desktop entry in
// <prefix>/share/applications; a program in its build folder or in a folder
// it was unpacked into has no such entry beside it.
bool isInstalled(const std::filesystem::path& executable);

// Where the settings file is kept: beside the program (settingsFilePath) when
// it is there already or the program is not installed, else in the user's
// configuration folder, $XDG_CONFIG_HOME/linvara/linvara.INI.
std::filesystem::path settingsFilePlace(const std::filesystem::path& executable,
                                        const UserFolders& folders);

// The tree folder of a program started from the desktop:
// $XDG_DATA_HOME/linvara.
std::filesystem::path dataHomeTreeDir(const UserFolders& folders);

// Where the journals of unsaved sessions are kept: $XDG_STATE_HOME/linvara.
std::filesystem::path journalDir(const UserFolders& folders);

// Where the lock and the local socket of the window on a tree folder are
// kept: $XDG_RUNTIME_DIR/linvara, or the journals' folder when the user has no
// runtime folder. Never in the tree folder, which a sync tool may carry to
// other machines.
std::filesystem::path runtimeDir(const UserFolders& folders);

// The lock file held by the window on `treeDir`, "<treeFolderKey>.lock" in
// `runDir`, and the local socket it answers on, "<treeFolderKey>.socket";
// the socket drops the folder name when the path would not fit in a socket
// address (107 bytes).
std::filesystem::path treeLockPath(const std::filesystem::path& runDir,
                                   const std::filesystem::path& treeDir);
std::filesystem::path treeSocketPath(const std::filesystem::path& runDir,
                                     const std::filesystem::path& treeDir);

// Makes `dir` and whatever is missing above it, readable by the user only as
// the base directory conventions ask; std::filesystem_error when that fails.
void createUserFolder(const std::filesystem::path& dir);
