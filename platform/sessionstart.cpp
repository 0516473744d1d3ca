#include "platform/sessionstart.h"

#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The executable to run for `program`, or "" when none.
std::string resolveSessionProgram(const std::string& program)
{
    QString name = QString::fromStdString(program);
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty()) {
        name = name.toLower();
        if (name.endsWith(QLatin1String(".exe")))
            name.chop(4);
        found = QStandardPaths::findExecutable(name);
    }
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return found.toStdString();
}

} // namespace

int startSession(const std::string& program, const std::string& argument)
{
    const std::string path = resolveSessionProgram(program);
    if (path.empty())
        return ENOENT;

    // The grandchild runs the program in a session of its own; the child
    // exits at once so nothing is left to reap. A close-on-exec pipe brings
    // back the error of a failed exec.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::signal(SIGPIPE, SIG_DFL);
            const char* const args[] = {path.c_str(), argument.c_str(), nullptr};
            ::execv(path.c_str(), const_cast<char* const*>(args));
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        }
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}
