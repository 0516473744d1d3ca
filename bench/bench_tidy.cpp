// Tidying a large tree: duplicates found and killed, every folder sorted,
// beside the baseline of putting the same tree in place at all. Trees of
// 10,000 and 100,000 links in folders of 100, a tenth of the links with an
// address another link has already.
#include "bookmarks/collation.h"
#include "tree/linktree.h"
#include "tree/tidy.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

TreeEntries tidyTree(int links)
{
    std::mt19937 random(static_cast<unsigned>(links));
    std::uniform_int_distribution<int> letter('a', 'z');
    TreeEntries entries;
    entries.push_back({0, "All", "All", false});
    for (int k = 0; k < links; ++k) {
        if (k % 100 == 0) {
            const std::string folder = "Folder " + std::to_string(k / 100);
            entries.push_back({1, folder, folder, false});
        }
        std::string name;
        for (int n = 0; n < 20; ++n)
            name += static_cast<char>(letter(random));
        // Every tenth link repeats the address of a link before it.
        const int site = k % 10 == 9 ? k / 2 : k;
        entries.push_back(
            {2, name, name + "=https://www.site" + std::to_string(site) + ".example/page", false});
    }
    return entries;
}

void putInPlace(LinkTree& tree, const TreeEntries& entries)
{
    tree.clear();
    tree.insertSubtree(0, 0, entries);
    tree.forgetHistory();
}

void BM_TidyBaselinePutTreeInPlace(benchmark::State& state)
{
    const TreeEntries entries = tidyTree(static_cast<int>(state.range(0)));
    LinkTree tree;
    for (auto _ : state)
        putInPlace(tree, entries);
}

void BM_FindDuplicates(benchmark::State& state)
{
    const TreeEntries entries = tidyTree(static_cast<int>(state.range(0)));
    LinkTree tree;
    putInPlace(tree, entries);
    for (auto _ : state)
        benchmark::DoNotOptimize(findDuplicates(tree));
    state.counters["groups"] = static_cast<double>(findDuplicates(tree).size());
}

void BM_KillDuplicates(benchmark::State& state)
{
    const TreeEntries entries = tidyTree(static_cast<int>(state.range(0)));
    LinkTree tree;
    for (auto _ : state) {
        state.PauseTiming();
        putInPlace(tree, entries);
        const std::vector<DuplicateGroup> groups = findDuplicates(tree);
        state.ResumeTiming();
        state.counters["killed"] = killDuplicates(tree, groups);
    }
}

void BM_SortEveryFolder(benchmark::State& state)
{
    const TreeEntries entries = tidyTree(static_cast<int>(state.range(0)));
    LinkTree tree;
    for (auto _ : state) {
        state.PauseTiming();
        putInPlace(tree, entries);
        state.ResumeTiming();
        sortFolder(tree, 0, true, collatedOrder(QLocale(QLocale::German)),
                   "Sort folder and subfolders");
    }
}

void BM_UndoSortEveryFolder(benchmark::State& state)
{
    const TreeEntries entries = tidyTree(static_cast<int>(state.range(0)));
    LinkTree tree;
    for (auto _ : state) {
        state.PauseTiming();
        putInPlace(tree, entries);
        sortFolder(tree, 0, true, collatedOrder(QLocale(QLocale::German)),
                   "Sort folder and subfolders");
        state.ResumeTiming();
        tree.undo();
    }
}

void tidySizes(benchmark::internal::Benchmark* b)
{
    b->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_TidyBaselinePutTreeInPlace)->Apply(tidySizes);
BENCHMARK(BM_FindDuplicates)->Apply(tidySizes);
BENCHMARK(BM_KillDuplicates)->Apply(tidySizes)->Iterations(1);
BENCHMARK(BM_SortEveryFolder)->Apply(tidySizes);
BENCHMARK(BM_UndoSortEveryFolder)->Apply(tidySizes);
