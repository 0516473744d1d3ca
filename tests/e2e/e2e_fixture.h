#pragma once

// The fixture of the end-to-end tests: an Xvfb server of the test's own, the
// built program copied into a scratch directory and started there, helper
// programs (xdotool, import) run to their end, and waits that poll for a
// condition with a deadline. Each test executable defines LINVARA_PROGRAM and
// LINVARA_E2E_ARTEFACTS.
#include "tests/support/scratchdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The settings file as the program writes it when every setting has its default.
inline constexpr std::string_view DefaultSettings =
    "[POSITION]\r\n\r\nPOSLEFT=8\r\nPOSBOTTOM=8\r\n\r\n"
    "[SIZE]\r\n\r\nSIZEWIDTH=270\r\nSIZEHEIGHT=326\r\n\r\n"
    "[COLOURS]\r\n\r\n"
    "WINDOWCOLOUR=-2147483643\r\n"
    "CLOCKCOLOUR=-2147483643\r\n"
    "HTTPCOLOUR=0\r\n"
    "HTTPTEXTCOLOUR=16777215\r\n\r\n"
    "[FONT]\r\n\r\n"
    "FONTCOLOUR=-2147483640\r\n"
    "FACENAME=Tms Rmn\r\n"
    "FONTSIZE=8\r\n\r\n"
    "[APPLET]\r\n\r\n"
    "ALLOWDRAGGING=False\r\n"
    "WEBVIEWER=NETSCAPE.EXE\r\n\r\n";

// How long anything may take before the test gives up on it.
inline constexpr auto Patience = 20s;
// The pause between two looks at a condition being waited for.
inline constexpr auto PollInterval = 25ms;

inline constexpr int ScreenWidth = 1024;
inline constexpr int ScreenHeight = 768;

inline std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

inline std::string readIfPresent(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec) ? readBytes(path) : std::string();
}

// A started process; one still running when this goes is killed.
class Process
{
public:
    // Starts `args` (the program found on PATH) in `dir` with `env`, its
    // output and errors going to `log`. `inherit`, when not -1, is a file
    // descriptor the process gets under the same number.
    Process(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& dir, const fs::path& log, int inherit = -1)
        : m_name(args.at(0)), m_log(log)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        if (inherit >= 0) {
            // dup2 onto itself would keep close-on-exec; this clears it.
            const int spare = 100;
            posix_spawn_file_actions_adddup2(&actions, inherit, spare);
            posix_spawn_file_actions_adddup2(&actions, spare, inherit);
            posix_spawn_file_actions_addclose(&actions, spare);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const int error =
            ::posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0)
            throw std::system_error(error, std::generic_category(), "cannot start " + m_name);
    }
    ~Process() { kill(); }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    std::string output() const { return readIfPresent(m_log); }

    // The wait status once the process has ended, nothing while it runs.
    std::optional<int> status()
    {
        if (!m_status && m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_status = status;
        }
        return m_status;
    }

    // Waits up to `patience` for the process to end; its wait status, or
    // nothing when it is still running.
    std::optional<int> waitFor(Clock::duration patience)
    {
        const auto deadline = Clock::now() + patience;
        while (!status() && Clock::now() < deadline)
            std::this_thread::sleep_for(PollInterval);
        return status();
    }

    void signal(int number)
    {
        if (m_pid > 0 && !status())
            ::kill(m_pid, number);
    }

    // Asks the process to end, then makes it.
    void kill()
    {
        if (m_pid <= 0 || status())
            return;
        ::kill(m_pid, SIGTERM);
        if (!waitFor(5s)) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_status = status;
        }
    }

private:
    std::string m_name;
    fs::path m_log;
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

struct Window
{
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

inline std::ostream& operator<<(std::ostream& out, const Window& w)
{
    return out << "window " << w.id << " at " << w.x << ',' << w.y << ' ' << w.width << 'x'
               << w.height;
}

class EndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_bin = m_scratch / "bin";
        m_work = m_scratch / "work";
        m_logs = m_scratch / "logs";
        const fs::path runtime = m_scratch / "runtime";
        for (const auto& dir : {m_bin, m_work, m_logs, runtime})
            fs::create_directories(dir);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
        m_program = m_bin / "linvara";
        fs::copy_file(LINVARA_PROGRAM, m_program);
        fs::create_directories(artefacts());

        // Nothing of the caller's display or platform choice reaches the programs.
        for (char** e = environ; *e; ++e) {
            const std::string_view var(*e);
            const auto name = var.substr(0, var.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "XAUTHORITY" &&
                name != "XDG_RUNTIME_DIR" && name != "XDG_SESSION_TYPE" &&
                name != "QT_QPA_PLATFORM" && name != "XDG_STATE_HOME")
                m_env.emplace_back(var);
        }
        m_env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
        m_env.push_back("QT_QPA_PLATFORM=xcb");
        // Journals of unsaved sessions go here, not into the caller's home.
        m_state = m_scratch / "state";
        m_env.push_back("XDG_STATE_HOME=" + m_state.string());
        startXServer();
    }

    void TearDown() override
    {
        if (m_app && !m_app->status() && HasFailure())
            screenshot(testName() + "-failure.png");
        m_app.reset();
        m_windowManager.reset();
        m_xserver.reset();
    }

    static fs::path artefacts() { return LINVARA_E2E_ARTEFACTS; }

    static std::string testName()
    {
        return ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }

    // Xvfb picks a free display number itself and writes it to the pipe once
    // it takes connections; a client connecting is what settles it. Without
    // -noreset the server would reset whenever its last client leaves, and a
    // client connecting just then is turned away.
    void startXServer()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        try {
            m_xserver = std::make_unique<Process>(
                std::vector<std::string>{
                    "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                    std::to_string(ScreenWidth) + 'x' + std::to_string(ScreenHeight) + "x24",
                    "-nolisten", "tcp", "-noreset"},
                m_env, m_scratch.path(), m_logs / "xvfb.log", fds[1]);
        } catch (...) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw;
        }
        ::close(fds[1]);

        std::string number;
        const auto deadline = Clock::now() + Patience;
        while (number.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fds[0], POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char c;
            if (::read(fds[0], &c, 1) != 1)
                break;
            number += c;
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos)
            throw std::runtime_error("Xvfb gave no display number:\n" + m_xserver->output());
        number.pop_back();
        m_display = ':' + number;
        m_env.push_back("DISPLAY=" + m_display);

        waitUntil("the X server takes connections",
                  [&] { return tool({"xdpyinfo"}, /*mayFail=*/true).has_value(); });
    }

    // A new X server after the last one was killed.
    void restartXServer()
    {
        m_xserver.reset();
        std::erase_if(m_env, [](const std::string& var) { return var.rfind("DISPLAY=", 0) == 0; });
        startXServer();
    }

    // Runs a helper program to its end; its output, or nothing when it failed
    // and `mayFail` (else the failure is an error).
    std::optional<std::string> tool(const std::vector<std::string>& args, bool mayFail = false)
    {
        const fs::path log = m_logs / ("tool-" + std::to_string(m_tools++) + ".log");
        Process p(args, m_env, m_scratch.path(), log);
        const auto status = p.waitFor(Patience);
        std::string out = p.output();
        fs::remove(log);
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            return out;
        if (mayFail)
            return std::nullopt;
        std::string command;
        for (const auto& a : args)
            command += a + ' ';
        throw std::runtime_error(command + "failed (" +
                                 (status ? describeStatus(*status) : "timed out") + "):\n" + out);
    }

    template <typename Condition> void waitUntil(const std::string& what, Condition condition)
    {
        const auto deadline = Clock::now() + Patience;
        while (!condition()) {
            if (Clock::now() >= deadline)
                throw std::runtime_error("timed out waiting until " + what);
            std::this_thread::sleep_for(PollInterval);
        }
    }

    // Presses keys, as xdotool names them ("Return", "ctrl+Delete"), in a
    // window. xdotool sends each key event as real input when the window has
    // the focus, and as an event to the window otherwise, and decides again for
    // the release: a press that moves the focus (closing a box, or opening
    // one) has its release sent to a window, and the key stays down in the
    // server, repeating into whatever has the focus next, even a later
    // program. So the keys are released again as real input.
    std::optional<std::string> pressKeys(const std::string& window, const std::string& keys,
                                         bool mayFail = false)
    {
        const auto sent = tool({"xdotool", "key", "--window", window, keys}, mayFail);
        tool({"xdotool", "keyup", keys}, /*mayFail=*/true);
        return sent;
    }

    // Waits for a box with this title and closes it with Return (its
    // default button); a box may not take keys yet when it first shows, so
    // the key is pressed again until it goes.
    void answerBox(const std::string& title)
    {
        std::optional<std::string> box;
        try {
            waitUntil("the box \"" + title + "\" is shown", [&] {
                if (const auto status = m_app->status())
                    throw std::runtime_error("the program ended early (" + describeStatus(*status) +
                                             "):\n" + m_app->output());
                box = tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                           /*mayFail=*/true);
                return box.has_value();
            });
        } catch (const std::runtime_error& e) {
            const auto shown = tool({"xdotool", "search", "--onlyvisible", "--name", "."},
                                    /*mayFail=*/true);
            std::string names;
            std::istringstream ids(shown.value_or(""));
            for (std::string id; ids >> id;)
                names += " \"" + tool({"xdotool", "getwindowname", id}, true).value_or("?") + "\"";
            throw std::runtime_error(std::string(e.what()) + "; windows shown:" + names +
                                     "; program output:\n" + m_app->output());
        }
        const std::string id = box->substr(0, box->find('\n'));
        waitUntil("the box \"" + title + "\" is closed", [&] {
            pressKeys(id, "Return", /*mayFail=*/true);
            return !tool({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"},
                         /*mayFail=*/true);
        });
    }

    void writeTree(std::string_view names, std::string_view urls)
    {
        writeBytes(m_work / "NameTree.dat", names);
        writeBytes(m_work / "UrlTree.dat", urls);
    }

    fs::path settingsFile() const { return m_bin / "linvara.INI"; }

    // Runs a window manager (openbox) on the server, as on a desktop: it
    // frames each window after it is shown.
    void startWindowManager()
    {
        m_windowManager =
            std::make_unique<Process>(std::vector<std::string>{"openbox", "--sm-disable"}, m_env,
                                      m_scratch.path(), m_logs / "openbox.log");
        waitUntil("the window manager runs", [&] {
            const auto root = tool({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, true);
            return root && root->find("window id") != std::string::npos;
        });
    }

    // Starts the program in the tree directory and waits for its main window.
    Window start(const std::vector<std::string>& arguments = {})
    {
        std::vector<std::string> command{m_program.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        m_app = std::make_unique<Process>(command, m_env, m_work, m_logs / "linvara.log");
        std::optional<Window> found;
        waitUntil("the main window is shown", [&] {
            if (const auto status = m_app->status())
                throw std::runtime_error("the program ended early (" + describeStatus(*status) +
                                         "):\n" + m_app->output());
            found = mainWindow();
            return found.has_value();
        });
        return *found;
    }

    // The shown top-level window titled "Linvara" (Qt's helper windows are
    // not shown, or are a pixel in size).
    std::optional<Window> mainWindow()
    {
        const auto ids = tool({"xdotool", "search", "--onlyvisible", "--name", "^Linvara$"},
                              /*mayFail=*/true);
        if (!ids)
            return std::nullopt;
        std::vector<Window> windows;
        std::istringstream list(*ids);
        for (std::string id; list >> id;) {
            const auto shell =
                tool({"xdotool", "getwindowgeometry", "--shell", id}, /*mayFail=*/true);
            if (!shell)
                continue;
            std::map<std::string, int> values;
            std::istringstream lines(*shell);
            for (std::string line; std::getline(lines, line);) {
                const auto equals = line.find('=');
                if (equals != std::string::npos)
                    values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
            }
            Window w{id, values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
            if (w.width > 1 && w.height > 1)
                windows.push_back(w);
        }
        if (windows.size() != 1)
            return std::nullopt;
        return windows.front();
    }

    // The window's pixels, 3 bytes (R, G, B) each, row by row, once two looks
    // in a row see the same picture and it is not all one colour: the window
    // has been painted.
    std::string paintedPixels(const Window& w)
    {
        const fs::path raw = m_logs / "pixels.rgb";
        std::string previous;
        std::string current;
        waitUntil("the window is painted", [&] {
            if (!tool({"import", "-window", w.id, "-depth", "8", "rgb:" + raw.string()},
                      /*mayFail=*/true))
                return false;
            previous = std::move(current);
            current = readBytes(raw);
            if (current.size() != static_cast<std::size_t>(w.width) * w.height * 3)
                return false;
            bool oneColour = true;
            for (std::size_t k = 3; oneColour && k < current.size(); k += 3)
                oneColour = current.compare(k, 3, current, 0, 3) == 0;
            return current == previous && !oneColour;
        });
        return current;
    }

    // The colour at (x, y) of the window's pixels, as "#RRGGBB".
    static std::string pixel(const std::string& pixels, const Window& w, int x, int y)
    {
        const auto at = (static_cast<std::size_t>(y) * w.width + x) * 3;
        char text[8];
        std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned char>(pixels.at(at)),
                      static_cast<unsigned char>(pixels.at(at + 1)),
                      static_cast<unsigned char>(pixels.at(at + 2)));
        return text;
    }

    void screenshot(const std::string& name)
    {
        if (const auto w = mainWindow())
            tool({"import", "-window", w->id, (artefacts() / name).string()}, /*mayFail=*/true);
    }

    // A real click on the Exit button, which sits at the right end of the
    // tool strip: the strip starts at (7, 6) in the window and is 19 pixels
    // narrower than it; the 28x14 button ends 2 pixels before the strip's end.
    // At a scale factor, the window's pixels are that many screen pixels.
    void clickExit(const Window& w, int scale = 1)
    {
        const int stripWidth = w.width / scale - 19;
        const int x = w.x + scale * (7 + stripWidth - 2 - 28 + 14);
        const int y = w.y + scale * (6 + 2 + 7);
        // The server takes the fake motion and button events in the order
        // sent, so the press lands where the pointer was moved. (--sync is
        // left out: it waits for a motion that never comes when the pointer
        // is there already, as it is on a second run.)
        tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }

    // Waits for the program to end and expects it to end well.
    void expectCleanExit()
    {
        const auto status = m_app->waitFor(Patience);
        // A window still open is kept as a screenshot by TearDown.
        ASSERT_TRUE(status) << "the program did not end after Exit was clicked:\n"
                            << m_app->output();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << describeStatus(*status) << ":\n"
            << m_app->output();
    }

    // Starts the program, expects its window where the settings place it,
    // clicks Exit and expects the program to end well.
    void runAndExit(int left, int bottom, int width, int height)
    {
        const Window w = start();
        EXPECT_EQ(w.x, left) << w;
        EXPECT_EQ(w.y, ScreenHeight - bottom - height) << w;
        EXPECT_EQ(w.width, width) << w;
        EXPECT_EQ(w.height, height) << w;
        paintedPixels(w);
        clickExit(w);
        expectCleanExit();
    }

    void expectTreeFiles(std::string_view names, std::string_view urls, std::string_view oldNames,
                         std::string_view oldUrls)
    {
        EXPECT_EQ(readIfPresent(m_work / "NameTree.dat"), names);
        EXPECT_EQ(readIfPresent(m_work / "UrlTree.dat"), urls);
        EXPECT_EQ(readIfPresent(m_work / "NameTree.bak"), oldNames);
        EXPECT_EQ(readIfPresent(m_work / "UrlTree.bak"), oldUrls);
        // No .Tm$ file or anything else is left behind.
        EXPECT_EQ(entryNames(m_work), (std::set<std::string>{"NameTree.bak", "NameTree.dat",
                                                             "UrlTree.bak", "UrlTree.dat"}));
    }

    void expectSettingsFile(std::string_view bytes)
    {
        EXPECT_EQ(readIfPresent(settingsFile()), bytes);
        EXPECT_EQ(entryNames(m_bin), (std::set<std::string>{"linvara", "linvara.INI"}));
    }

    ScratchDir m_scratch;
    fs::path m_bin, m_work, m_logs, m_program, m_state;
    std::vector<std::string> m_env;
    std::string m_display;
    std::unique_ptr<Process> m_xserver;
    std::unique_ptr<Process> m_windowManager;
    std::unique_ptr<Process> m_app;
    int m_tools = 0;
};

} // namespace e2e
