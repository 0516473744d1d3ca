#pragma once

#include "tests/support/scratchdir.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

// What a program run as a process printed, and how it ended.
struct ProgramRun
{
    int status = -1; // the exit status; -1 when the program did not exit
    std::string out;
    std::string err;
};

// Runs `args` (the program first, found on the test's PATH unless given with
// a path) in `dir`, with `environment` as its whole environment; as uid
// 65534 when `asNobody` and the test runs as root. What it prints is
// collected in `outFile` and `outFile` with ".err" for its extension, which
// are removed afterwards.
inline ProgramRun runProgram(const std::filesystem::path& dir, std::vector<std::string> args,
                             std::vector<std::string> environment,
                             const std::filesystem::path& outFile, bool asNobody = false)
{
    std::filesystem::path errFile = outFile;
    errFile.replace_extension(".err");
    const pid_t child = ::fork();
    if (child == 0) {
        const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 || ::chdir(dir.c_str()) != 0)
            ::_exit(120);
        if (asNobody && ::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(121);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ProgramRun run;
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    run.out = readBytes(outFile);
    run.err = readBytes(errFile);
    std::error_code ec;
    std::filesystem::remove(outFile, ec);
    std::filesystem::remove(errFile, ec);
    return run;
}
