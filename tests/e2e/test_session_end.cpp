// A session that ends without the user's Exit: a signal (a logout, a
// shutdown, a closed terminal), a killed process or a lost X server. The
// change made before it is on disk in the journal, and the next start
// brings it back.
#include "tests/e2e/e2e_fixture.h"
#include "tree/journal.h"

#include <csignal>
#include <filesystem>
#include <string>

namespace {

using namespace e2e;

enum class Ending
{
    Term,
    Hangup,
    Interrupt,
    Kill,
    XServerGone,
};

struct EndingCase
{
    const char* name;
    Ending ending;
};

class SessionEnd : public EndToEnd, public ::testing::WithParamInterface<EndingCase>
{
protected:
    fs::path journalFile() const { return journalPath(m_state / "linvara", m_work); }

    // Kills the first entry, a folder, with real input: a click on its row,
    // Ctrl+Delete and Return on the question.
    void killFirstFolder(const Window& w)
    {
        paintedPixels(w);
        tool({"xdotool", "mousemove", std::to_string(w.x + w.width / 2), std::to_string(w.y + 44),
              "click", "1"});
        pressKeys(w.id, "ctrl+Delete");
        answerBox("Confirm");
    }
};

constexpr std::string_view Names = "Search\r\n\tEngine\r\nNews\r\n\tDaily\r\n";
constexpr std::string_view Urls =
    "Search\r\n\tEngine=http://engine.example/\r\nNews\r\n\tDaily=http://daily.example/\r\n";

TEST_P(SessionEnd, TheChangeMadeBeforeItComesBackAtTheNextStart)
{
    writeTree(Names, Urls);
    const Window w = start();
    killFirstFolder(w);
    // The step is in the journal as soon as it is made.
    waitUntil("the journal holds the step", [&] {
        try {
            return readJournal(journalFile()).records.size() == 1;
        } catch (const EJournalError&) {
            return false;
        }
    });

    switch (GetParam().ending) {
    case Ending::Term:
        m_app->signal(SIGTERM);
        break;
    case Ending::Hangup:
        m_app->signal(SIGHUP);
        break;
    case Ending::Interrupt:
        m_app->signal(SIGINT);
        break;
    case Ending::Kill:
        m_app->signal(SIGKILL);
        break;
    case Ending::XServerGone:
        m_xserver->kill();
        break;
    }
    const auto status = m_app->waitFor(Patience);
    ASSERT_TRUE(status) << "the program did not end:\n" << m_app->output();
    switch (GetParam().ending) {
    case Ending::Term:
    case Ending::Hangup:
    case Ending::Interrupt:
        // Ended cleanly, without a box or a save.
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << describeStatus(*status) << ":\n"
            << m_app->output();
        break;
    case Ending::Kill:
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
        break;
    case Ending::XServerGone:
        restartXServer();
        break;
    }
    EXPECT_EQ(readBytes(m_work / "NameTree.dat"), Names);
    EXPECT_EQ(readBytes(m_work / "UrlTree.dat"), Urls);
    ASSERT_TRUE(fs::exists(journalFile()));

    m_app = std::make_unique<Process>(std::vector<std::string>{m_program.string()}, m_env, m_work,
                                      m_logs / "linvara-again.log");
    answerBox("Information");
    std::optional<Window> again;
    waitUntil("the main window is shown", [&] { return (again = mainWindow()).has_value(); });
    paintedPixels(*again);
    clickExit(*again);
    expectCleanExit();
    expectTreeFiles("News\r\n\tDaily\r\n", "News\r\n\tDaily=http://daily.example/\r\n", Names,
                    Urls);
    EXPECT_FALSE(fs::exists(journalFile()));
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionEnd,
                         ::testing::Values(EndingCase{"SIGTERM", Ending::Term},
                                           EndingCase{"SIGHUP", Ending::Hangup},
                                           EndingCase{"SIGINT", Ending::Interrupt},
                                           EndingCase{"SIGKILL", Ending::Kill},
                                           EndingCase{"XServerGone", Ending::XServerGone}),
                         [](const auto& c) { return std::string(c.param.name); });

} // namespace
