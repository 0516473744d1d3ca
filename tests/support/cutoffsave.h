#pragma once

#include "tree/outline.h"
#include "tree/treefiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

// Empties the outline and fills it with the lines of a tree file's bytes.
inline void fillOutline(Outline& outline, std::string_view bytes)
{
    outline.clear();
    TreeLineReader reader{bytes};
    std::string_view line;
    while (reader.next(line))
        outline.addLine(line);
}

// Saves the tree whose two files hold these bytes in a process of its own,
// which ends right after step `stop` of the save: a real save cut off midway.
inline void saveCutOffAfter(const std::filesystem::path& dir, std::string_view names,
                            std::string_view urls, int stop)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        Outline mainOutline, shadowOutline;
        fillOutline(mainOutline, names);
        fillOutline(shadowOutline, urls);
        saveTreeFiles(mainOutline, shadowOutline, dir, [stop](SaveStep step) {
            if (static_cast<int>(step) == stop)
                std::_Exit(0);
        });
        std::_Exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
