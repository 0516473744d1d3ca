// What keeping every change costs, on trees of 10,000 to 1,000,000 nodes:
// a command's step with the journal written (main-thread time and bytes),
// replaying a journal of 1,000 steps beside loading the tree, and undoing
// an import of 100,000 links beside the import itself.
#include "bench/generatedtree.h"
#include "tree/journal.h"
#include "tree/linktree.h"
#include "tree/outline.h"
#include "tree/treefiles.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// A loaded tree of each size, kept between benchmarks: loading a million
// nodes is not what is timed here.
LinkTree& loadedTree(int nodes)
{
    static std::map<int, std::unique_ptr<LinkTree>> trees;
    auto& tree = trees[nodes];
    if (!tree) {
        tree = std::make_unique<LinkTree>();
        tree->load(bench::linkTreeDir(nodes));
    }
    tree->forgetHistory();
    return *tree;
}

// "New folder" as the command makes it: a folder and its two links, one
// step, recorded in the journal. The tree is put back between rounds.
void BM_NewFolderStep(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    LinkTree& tree = loadedTree(nodes);
    const fs::path dir = bench::linkTreeDir(nodes);
    Journal journal(journalPath(dir / "state", dir), journalBaseOf(dir));
    tree.addListener(&journal);
    tree.edit(1, tree.mainOutline().nodeAt(1)->text(), tree.shadowOutline().nodeAt(1)->text());
    std::mt19937 random(1);
    std::uniform_int_distribution<int> at(1, nodes);
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        const std::uint64_t before = journal.bytesWritten();
        {
            const LinkTree::Step step(tree, "New folder");
            tree.insertBefore(at(random), {{0, "A new folder", "A new folder"},
                                           {1, "Corvenna Corporate Site",
                                            "Corvenna=http://www.corvenna.example/"},
                                           {1, "Corvenna Dutch Shadow",
                                            "Corvenna=http://home.corvenna.example/dutchshadow/"}});
        }
        bytes += journal.bytesWritten() - before;
        state.PauseTiming();
        tree.undo();
        state.ResumeTiming();
    }
    tree.removeListener(&journal);
    while (tree.canUndo())
        tree.undo();
    journal.discard();
    state.counters["journal_bytes_per_step"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

// The baseline: one entry put into both outlines directly, with no step,
// no history and no journal, as every insert was made before they existed.
void BM_BareOutlineInsert(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const fs::path dir = bench::linkTreeDir(nodes);
    Outline names, stored;
    loadOutline(names, dir / NameTreeFile);
    loadOutline(stored, dir / UrlTreeFile);
    std::mt19937 random(1);
    std::uniform_int_distribution<int> at(1, nodes);
    for (auto _ : state) {
        const int i = at(random);
        names.insertBefore(i, "A new folder");
        stored.insertBefore(i, "A new folder");
        state.PauseTiming();
        names.remove(i);
        stored.remove(i);
        state.ResumeTiming();
    }
}

// Edits of random entries: the smallest change, for its main-thread cost.
void BM_EditStep(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    LinkTree& tree = loadedTree(nodes);
    const fs::path dir = bench::linkTreeDir(nodes);
    Journal journal(journalPath(dir / "state", dir), journalBaseOf(dir));
    tree.addListener(&journal);
    std::mt19937 random(2);
    std::uniform_int_distribution<int> at(1, nodes);
    for (auto _ : state) {
        const int i = at(random);
        const std::string name(tree.mainOutline().nodeAt(i)->text());
        const std::string stored(tree.shadowOutline().nodeAt(i)->text());
        tree.edit(i, name + "x", stored);
    }
    tree.removeListener(&journal);
    while (tree.canUndo())
        tree.undo();
    journal.discard();
}

// A journal of 1,000 steps of a session (new folders, edits, kills and
// undos) read back and replayed onto the freshly loaded tree. The load is
// not timed; compare with BM_LoadTree of the same size.
void BM_ReplayJournal(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const fs::path dir = bench::linkTreeDir(nodes);
    const fs::path file = journalPath(dir / "state", dir);
    {
        LinkTree& tree = loadedTree(nodes);
        Journal journal(file, journalBaseOf(dir));
        tree.addListener(&journal);
        std::mt19937 random(3);
        std::uniform_int_distribution<int> kind(0, 3);
        for (int k = 0; k < 1000; ++k) {
            const int count = tree.mainOutline().count();
            const int i = std::uniform_int_distribution<int>(1, count)(random);
            switch (kind(random)) {
            case 0: {
                const LinkTree::Step step(tree, "New folder");
                const int folder = tree.insertBefore(i, "Folder", "Folder");
                tree.addLastChild(folder, "Link", "Link=http://link.example/");
                break;
            }
            case 1:
                tree.edit(i, "Edited", "Edited=http://edited.example/");
                break;
            case 2:
                if (!tree.mainOutline().nodeAt(i)->hasChildren()) {
                    tree.remove(i);
                    break;
                }
                [[fallthrough]];
            default:
                if (tree.canUndo())
                    tree.undo();
                else
                    tree.edit(i, "Edited", "Edited");
            }
        }
        journal.flush();
        tree.removeListener(&journal);
        while (tree.canUndo())
            tree.undo();
        tree.forgetHistory();
    }
    for (auto _ : state) {
        state.PauseTiming();
        LinkTree tree;
        tree.load(dir);
        state.ResumeTiming();
        const JournalReplay replay = replayJournal(tree, readJournal(file));
        if (!replay.applied)
            state.SkipWithError(replay.error.c_str());
        state.PauseTiming();
        tree.clear();
        state.ResumeTiming();
    }
    fs::remove(file);
}

// 100,000 imported links in folders of 50, as one import makes them.
const TreeEntries& importEntries()
{
    static const TreeEntries entries = [] {
        TreeEntries e;
        e.push_back({0, "Imported", "Imported", true});
        for (int k = 0; k < 100'000; ++k) {
            if (k % 50 == 0) {
                const std::string folder = "Folder " + std::to_string(k / 50);
                e.push_back({1, folder, folder, false});
            }
            const std::string name = "Link " + std::to_string(k);
            e.push_back({2, name, name + "=https://site" + std::to_string(k) + ".example/page"});
        }
        return e;
    }();
    return entries;
}

void BM_Import100k(benchmark::State& state)
{
    LinkTree& tree = loadedTree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        {
            const LinkTree::Step step(tree, "Import bookmarks");
            tree.insertSubtree(0, 0, importEntries());
        }
        state.PauseTiming();
        tree.undo();
        state.ResumeTiming();
    }
    tree.forgetHistory();
}

void BM_UndoImport100k(benchmark::State& state)
{
    LinkTree& tree = loadedTree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        {
            const LinkTree::Step step(tree, "Import bookmarks");
            tree.insertSubtree(0, 0, importEntries());
        }
        state.ResumeTiming();
        tree.undo();
    }
    tree.forgetHistory();
}

void sizes(benchmark::internal::Benchmark* b)
{
    b->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
}

} // namespace

BENCHMARK(BM_BareOutlineInsert)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NewFolderStep)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EditStep)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplayJournal)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import100k)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoImport100k)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
