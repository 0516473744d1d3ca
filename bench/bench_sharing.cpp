// Other writers of the tree folder: what noticing a change, reading the
// files again and merging them with unsaved changes cost, beside a plain load
// of the same tree (BM_SharingPlainLoad) in the same run.
#include "bench/generatedtree.h"
#include "tree/linktree.h"
#include "tree/merge.h"
#include "tree/treesync.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// A few changes spread over the tree, as another machine's session makes.
void changeSome(LinkTree& tree, int seed)
{
    std::mt19937 random(static_cast<unsigned>(seed));
    const LinkTree::Step step(tree, "Changes");
    for (int k = 0; k < 10; ++k) {
        const int count = tree.mainOutline().count();
        const int at = 1 + static_cast<int>(random() % static_cast<unsigned>(count));
        const std::string text = "changed" + std::to_string(seed) + "-" + std::to_string(k);
        if (k % 2 == 0)
            tree.insertBefore(at, text, text + "=https://changed.example/");
        else if (!tree.mainOutline().nodeAt(at)->hasChildren())
            tree.edit(at, text, text + "=https://edited.example/");
    }
}

// The files another program wrote: the tree with its changes, in a folder
// beside the generated one.
const fs::path& theirsDir(int nodes)
{
    static std::map<int, fs::path> made;
    if (auto it = made.find(nodes); it != made.end())
        return it->second;
    const fs::path dir = bench::linkTreeDir(nodes) / "theirs";
    fs::create_directories(dir);
    LinkTree tree;
    tree.load(bench::linkTreeDir(nodes));
    changeSome(tree, 2);
    tree.save(dir);
    return made.emplace(nodes, dir).first->second;
}

void BM_SharingPlainLoad(benchmark::State& state)
{
    const fs::path dir = bench::linkTreeDir(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LinkTree tree;
        benchmark::DoNotOptimize(tree.load(dir));
    }
}

// What the window does once the folder settles and nothing changed: the
// files' identity against what it read, and a look for conflict copies.
void BM_NoticeChange(benchmark::State& state)
{
    const fs::path dir = bench::linkTreeDir(static_cast<int>(state.range(0)));
    const TreeFilesIdentity read = treeFilesIdentity(dir);
    for (auto _ : state) {
        benchmark::DoNotOptimize(treeFilesIdentity(dir) == read);
        benchmark::DoNotOptimize(findConflictCopies(dir));
    }
}

// No unsaved changes: the changed files read whole into a tree of their own,
// which takes the window's tree's place.
void BM_ReadAgain(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const fs::path& theirs = theirsDir(nodes);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<LinkTree>();
        tree->load(bench::linkTreeDir(nodes));
        state.ResumeTiming();
        auto fresh = std::make_unique<LinkTree>();
        benchmark::DoNotOptimize(fresh->load(theirs / NameTreeFile, theirs / UrlTreeFile));
        tree->takeTree(*fresh);
        state.PauseTiming();
        tree.reset(); // freeing is not part of it
        fresh.reset();
        state.ResumeTiming();
    }
}

// Unsaved changes on both sides: the files and the base read from the state
// folder, the three-way merge put into the window's tree as one step.
void BM_MergeWithUnsavedChanges(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const fs::path& theirs = theirsDir(nodes);
    const fs::path baseDir = bench::linkTreeDir(nodes) / "base";
    keepMergeBase(baseDir, bench::linkTreeDir(nodes), treeFilesIdentity(bench::linkTreeDir(nodes)));
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<LinkTree>();
        tree->load(bench::linkTreeDir(nodes));
        changeSome(*tree, 1);
        state.ResumeTiming();
        {
            LinkTree files;
            readTreePair(theirs / NameTreeFile, theirs / UrlTreeFile, files);
            LinkTree base;
            const bool based = readMergeBase(baseDir, base);
            const TreeView baseView(base);
            benchmark::DoNotOptimize(
                mergeIntoTree(*tree, based ? &baseView : nullptr, files, "Merge"));
        }
        state.PauseTiming();
        tree.reset();
        state.ResumeTiming();
    }
}

// The merge alone, beside a plain load: the three trees already read, the
// three-way merge put into the window's tree as one step.
void BM_MergeAlone(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const fs::path& theirs = theirsDir(nodes);
    LinkTree files;
    readTreePair(theirs / NameTreeFile, theirs / UrlTreeFile, files);
    LinkTree base;
    base.load(bench::linkTreeDir(nodes));
    const TreeView baseView(base);
    for (auto _ : state) {
        state.PauseTiming();
        auto tree = std::make_unique<LinkTree>();
        tree->load(bench::linkTreeDir(nodes));
        changeSome(*tree, 1);
        state.ResumeTiming();
        benchmark::DoNotOptimize(mergeIntoTree(*tree, &baseView, files, "Merge"));
        state.PauseTiming();
        tree.reset(); // freeing the tree is not part of it
        state.ResumeTiming();
    }
}

// The copy of the tree files kept as the base at every load and save.
void BM_KeepMergeBase(benchmark::State& state)
{
    const int nodes = static_cast<int>(state.range(0));
    const fs::path baseDir = bench::linkTreeDir(nodes) / "kept";
    const TreeFilesIdentity read = treeFilesIdentity(bench::linkTreeDir(nodes));
    for (auto _ : state)
        benchmark::DoNotOptimize(keepMergeBase(baseDir, bench::linkTreeDir(nodes), read));
}

} // namespace

BENCHMARK(BM_SharingPlainLoad)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoticeChange)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAgain)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeWithUnsavedChanges)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeAlone)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeepMergeBase)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
