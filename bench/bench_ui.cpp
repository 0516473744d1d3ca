// The program's windows: the seek dialog's search by keystroke, and the
// start-up and exit of the main window beside a minimal Qt Widgets window
// (QMainWindow and QTreeView) as the baseline. The minimal window shows no
// text, so it never loads a font; a second baseline, the same window showing
// one line of text in its tree view, tells what showing any text costs.
//
// A start-up is measured cold, in a child process of its own (this program run
// again with --child), from the fork to the window shown, as someone starting
// the program sees it: loading the libraries counts. The child also tells its
// phases from main() on; the parent reads them from a pipe.
#include "app/wn_linvara.h"
#include "bench/generatedtree.h"
#include "dialogs/wn_seeknode.h"
#include "platform/modals.h"
#include "platform/tnewoutline.h"
#include "tree/asciiinifile.h"
#include "tree/outline.h"
#include "tree/settings.h"
#include "tree/treefiles.h"

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Wall-clock time, so that it compares with the times of files.
double nowMs()
{
    timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Texts of lower-case letters a to y, 20 to 60 of them: a query with a "Z"
// matches only the marked nodes.
std::string randomText(std::mt19937& random)
{
    std::uniform_int_distribution<int> length(20, 60), letter('a', 'y');
    std::string text;
    for (int k = length(random); k > 0; --k)
        text += static_cast<char>(letter(random));
    return text;
}

// A tree of `nodes` entries, with a settings file beside it; node 10 holds
// "zearly" and the tenth node from the end "zlate".
fs::path treeDir(int nodes)
{
    return bench::generatedTreeDir(nodes, [nodes](const fs::path& dir) {
        bench::writeGeneratedTree(dir, nodes, [nodes](std::mt19937& random, int i) {
            std::string name = randomText(random);
            if (i == 10)
                name += "zearly";
            if (i == nodes - 9)
                name += "zlate";
            std::string address = "=https://www." + name.substr(0, 8) + ".example/";
            return std::pair(std::move(name), std::move(address));
        });
        TAsciiIniFile ini(dir / "linvara.INI");
        writeSettings(ini, Settings{});
        ini.close();
    });
}

// The same shape of tree with an accented letter in every name ("ü" before
// the last ten letters, "é" in the address), so that every name is put into
// capitals character by character. Kept under the negative node count.
fs::path accentedTreeDir(int nodes)
{
    return bench::generatedTreeDir(-nodes, [nodes](const fs::path& dir) {
        bench::writeGeneratedTree(dir, nodes, [](std::mt19937& random, int) {
            std::string name = randomText(random);
            name.insert(name.size() - 10, "\xc3\xbc");
            std::string address = "=https://www.caf\xc3\xa9" + name.substr(0, 8) + ".example/";
            return std::pair(std::move(name), std::move(address));
        });
    });
}

// ---- Seek -------------------------------------------------------------------

struct SeekSetup
{
    explicit SeekSetup(int nodes, TFM_SeekNode::SeekMode mode = TFM_SeekNode::SeekMode::Names,
                       bool accented = false)
    {
        const fs::path dir = accented ? accentedTreeDir(nodes) : treeDir(nodes);
        loadOutline(outline, dir / NameTreeFile);
        loadOutline(stored, dir / UrlTreeFile);
        // As after the start: node 1 open, the rest as the view shows it.
        outline.expand(outline.nodeAt(1));
        view = std::make_unique<TNewOutline>(outline);
        seek = std::make_unique<TFM_SeekNode>(modals);
        seek->setOutline(&outline);
        seek->setStoredOutline(&stored);
        seek->setMode(mode);
        seek->show();
        QCoreApplication::processEvents();
    }
    // As the user clearing the seek field: node 1 is selected. The dialog
    // forgets what earlier searches learned, as for another tree.
    void restart()
    {
        seek->EDT_SeekNode->setText(QString());
        seek->setOutline(&outline);
        outline.selectIndex(1);
    }
    void type(const char* text) { seek->EDT_SeekNode->setText(QString::fromUtf8(text)); }

    Modals modals;
    Outline outline;
    Outline stored;
    std::unique_ptr<TNewOutline> view;
    std::unique_ptr<TFM_SeekNode> seek;
};

// One keystroke: the seek text before it is typed untimed, from node 1.
void seekKeystroke(benchmark::State& state, const char* before, const char* after, int expected,
                   TFM_SeekNode::SeekMode mode = TFM_SeekNode::SeekMode::Names)
{
    SeekSetup s(static_cast<int>(state.range(0)), mode);
    for (auto _ : state) {
        state.PauseTiming();
        s.restart();
        if (*before)
            s.type(before);
        state.ResumeTiming();
        s.type(after);
    }
    // The node found, or the folder that hides it.
    const int want = expected > 0 ? expected : s.outline.count() + expected;
    const TNewOutlineNode* node = s.outline.nodeAt(want);
    while (node->parent() && node != s.outline.selectedNode())
        node = node->parent();
    if (node != s.outline.selectedNode())
        state.SkipWithError("the seek selected another node");
}

// The first key of a query that matches nothing: every node is searched.
void BM_SeekNoMatchFirstKey(benchmark::State& state)
{
    seekKeystroke(state, "", "ZZ", 1);
}
// A further key of a query that already matched nothing.
void BM_SeekNoMatchNextKey(benchmark::State& state)
{
    seekKeystroke(state, "ZZ", "ZZZ", 1);
}
void BM_SeekEarlyMatch(benchmark::State& state)
{
    seekKeystroke(state, "", "ZEARLY", 10);
}
void BM_SeekLateMatch(benchmark::State& state)
{
    seekKeystroke(state, "", "ZLATE", -9);
}

// "Seek address": the address part of each link's stored text is searched.
void BM_SeekAddressNoMatchFirstKey(benchmark::State& state)
{
    seekKeystroke(state, "", "ZZ", 1, TFM_SeekNode::SeekMode::Addresses);
}
void BM_SeekAddressNoMatchNextKey(benchmark::State& state)
{
    seekKeystroke(state, "ZZ", "ZZZ", 1, TFM_SeekNode::SeekMode::Addresses);
}

// Every name holds an accented letter: each is put into capitals in full.
void BM_SeekAccentedNoMatchFirstKey(benchmark::State& state)
{
    SeekSetup s(static_cast<int>(state.range(0)), TFM_SeekNode::SeekMode::Names, true);
    for (auto _ : state) {
        state.PauseTiming();
        s.restart();
        state.ResumeTiming();
        s.type("Z\xc3\x9c"); // "ZÜ"
    }
    if (s.outline.selectedIndex() != 1)
        state.SkipWithError("the seek selected another node");
}

// The seek's baseline: each node's text searched for the bytes as they are,
// without a dialog.
void BM_SeekBaselinePlainFind(benchmark::State& state)
{
    Outline outline;
    loadOutline(outline, treeDir(static_cast<int>(state.range(0))) / NameTreeFile);
    for (auto _ : state) {
        int found = 0;
        for (int i = 1; i <= outline.count(); ++i) {
            if (outline.nodeAt(i)->text().find("ZZ") != std::string::npos)
                found = i;
        }
        benchmark::DoNotOptimize(found);
    }
}

void seekSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(32'766)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
}

// ---- Start-up and exit, each in a child process --------------------------------

// The child: makes its window as the program (app/linvara.cpp) does, and prints each phase's
// milliseconds as "name value" lines.
int runChild(int argc, char** argv)
{
    const double start = nowMs();
    const std::string kind = argv[2];
    const fs::path dir = argv[3];
    const int nodes = std::atoi(argv[4]);
    std::ostringstream out;
    out << std::fixed << std::setprecision(3); // wall-clock milliseconds are large numbers
    double last = start;
    auto phase = [&](const char* name) {
        const double t = nowMs();
        out << name << ' ' << (t - last) << '\n';
        last = t;
    };

    QApplication app(argc, argv);
    phase("application");
    if (kind == "minimal" || kind == "text") {
        QMainWindow window;
        auto* view = new QTreeView(&window);
        window.setCentralWidget(view);
        if (kind == "text") {
            auto* model = new QStandardItemModel(&window);
            model->appendRow(new QStandardItem(QStringLiteral("Linvara")));
            view->setHeaderHidden(true);
            view->setModel(model);
        }
        phase("construct");
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return 2;
        QCoreApplication::processEvents();
        phase("show");
        out << "total " << (nowMs() - start) << '\n';
        out << "shown_at " << nowMs() << '\n';
        std::fputs(out.str().c_str(), stdout);
        return 0;
    }

    Modals modals;
    auto FM_Main = std::make_unique<TFM_Main>(modals, dir / "linvara.INI", dir);
    // As the program runs: with a journal and a merge base in a state folder.
    FM_Main->setJournalDir(dir / "state");
    phase("main_window"); // the dialogs are made when first needed
    FM_Main->FM_MainOnSetupShow();
    if (!QTest::qWaitFor([&] { return FM_Main->treeRead(); }, 10000))
        return 2;
    phase("setup_show");
    FM_Main->show();
    if (!QTest::qWaitForWindowExposed(FM_Main.get()))
        return 2;
    QCoreApplication::processEvents();
    phase("show");
    out << "total " << (nowMs() - start) << '\n';
    out << "shown_at " << nowMs() << '\n';
    if (FM_Main->Tree.mainOutline().count() != nodes)
        return 3;

    if (kind == "exit") {
        // The Exit button: the settings and the tree saved, the window closed,
        // then the program ends as app/linvara.cpp ends it. The save ends with
        // its last rename in the tree folder: the folder's time.
        out << "exit_at " << nowMs() << '\n';
        FM_Main->EBTN_ExitOnClick();
        if (FM_Main->isVisible())
            return 4;
        struct stat folder;
        if (::stat(dir.c_str(), &folder) != 0)
            return 5;
        out << "saved_at "
            << static_cast<double>(folder.st_mtim.tv_sec) * 1e3 +
                   static_cast<double>(folder.st_mtim.tv_nsec) / 1e6
            << '\n';
        std::fputs(out.str().c_str(), stdout);
        std::fflush(stdout);
        // What follows the event loop in app/linvara.cpp.
        static_cast<void>(FM_Main.release());
        return 0;
    }
    std::fputs(out.str().c_str(), stdout);
    return 0;
}

// Runs a child and returns its phases, in "forked_at" when it was started
// and in "ended_at" when it had ended.
std::map<std::string, double> child(const char* self, const char* kind, int nodes)
{
    int fds[2];
    if (::pipe(fds) != 0)
        std::abort();
    const std::string count = std::to_string(nodes);
    const std::string dir = treeDir(nodes).string();
    const double forkedAt = nowMs();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, 2);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(self, self, "--child", kind, dir.c_str(), count.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::map<std::string, double> phases;
    phases["ended_at"] = nowMs();
    phases["forked_at"] = forkedAt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        phases["failed"] = 1;
    std::istringstream in(text);
    std::string name;
    double value;
    while (in >> name >> value)
        phases[name] = value;
    return phases;
}

const char* selfPath = nullptr;

void startUp(benchmark::State& state, const char* kind)
{
    const int nodes = static_cast<int>(state.range(0));
    treeDir(nodes); // made before the child runs
    std::map<std::string, double> sum;
    for (auto _ : state) {
        auto phases = child(selfPath, kind, nodes);
        if (phases.count("failed")) {
            state.SkipWithError("the child failed");
            break;
        }
        const double fromFork = phases["shown_at"] - phases["forked_at"];
        state.SetIterationTime(fromFork / 1e3);
        sum["from_fork"] += fromFork;
        for (const auto& [name, value] : phases) {
            if (!name.ends_with("_at"))
                sum[name] += value;
        }
    }
    for (const auto& [name, value] : sum)
        state.counters[name + "_ms"] = value / static_cast<double>(state.iterations());
}

void BM_StartUpMinimalWindow(benchmark::State& state)
{
    startUp(state, "minimal");
}
// The minimal window with one line of text: the fonts any text needs.
void BM_StartUpTextWindow(benchmark::State& state)
{
    startUp(state, "text");
}
void BM_StartUpLinvara(benchmark::State& state)
{
    startUp(state, "linvara");
}

// From the end of the save (the Exit button) until the process has ended;
// the save itself, from the click to its last rename, as a counter.
void BM_ExitAfterSave(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    treeDir(nodes);
    double save = 0;
    double after = 0;
    for (auto _ : state) {
        auto phases = child(selfPath, "exit", nodes);
        if (phases.count("failed") || !phases.count("saved_at")) {
            state.SkipWithError("the child failed");
            break;
        }
        save += phases["saved_at"] - phases["exit_at"];
        after += phases["ended_at"] - phases["saved_at"];
        state.SetIterationTime((phases["ended_at"] - phases["saved_at"]) / 1e3);
    }
    if (state.iterations() > 0) {
        state.counters["save_ms"] = save / static_cast<double>(state.iterations());
        state.counters["after_per_save"] = after / save;
    }
}

void startSizes(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(100'000)->Arg(1'000'000)->UseManualTime()->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_SeekBaselinePlainFind)->Apply(seekSizes);
BENCHMARK(BM_SeekNoMatchFirstKey)->Apply(seekSizes);
BENCHMARK(BM_SeekNoMatchNextKey)->Apply(seekSizes);
BENCHMARK(BM_SeekEarlyMatch)->Apply(seekSizes);
BENCHMARK(BM_SeekLateMatch)->Apply(seekSizes);
BENCHMARK(BM_SeekAddressNoMatchFirstKey)->Apply(seekSizes);
BENCHMARK(BM_SeekAddressNoMatchNextKey)->Apply(seekSizes);
BENCHMARK(BM_SeekAccentedNoMatchFirstKey)->Apply(seekSizes);
BENCHMARK(BM_StartUpMinimalWindow)->Apply(startSizes);
BENCHMARK(BM_StartUpTextWindow)->Apply(startSizes);
BENCHMARK(BM_StartUpLinvara)->Apply(startSizes);
BENCHMARK(BM_ExitAfterSave)->Apply(startSizes);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    selfPath = argv[0];
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench::removeGeneratedTrees();
    return 0;
}
