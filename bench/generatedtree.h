// The trees both benchmark programs generate: entries in folders up to six
// levels deep, written as the two tree files into a scratch folder made once
// per size and removed at the end of the run.
#pragma once

#include "tree/treefiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <utility>

namespace bench {

namespace fs = std::filesystem;

// Writes `nodes` entries: `entry(random, i)` gives entry i's name and what
// follows it in the stored text; the folder walk draws from the same random
// numbers after it.
template <typename Entry> void writeGeneratedTree(const fs::path& dir, int nodes, Entry entry)
{
    std::ofstream names(dir / NameTreeFile, std::ios::binary);
    std::ofstream urls(dir / UrlTreeFile, std::ios::binary);
    std::mt19937 random(static_cast<unsigned>(nodes));
    std::uniform_int_distribution<int> step(0, 9);
    int level = 1;
    for (int i = 1; i <= nodes; ++i) {
        const std::string tabs(static_cast<std::size_t>(level - 1), '\t');
        const auto [name, address] = entry(random, i);
        names << tabs << name << "\r\n";
        urls << tabs << name << address << "\r\n";
        const int s = step(random);
        if (s < 2 && level < 6)
            ++level; // the next node is this one's first child
        else if (s == 2 && level > 1)
            --level;
        else if (s == 3 && level > 2)
            level -= 2;
    }
}

inline std::map<int, fs::path>& generatedDirs()
{
    static std::map<int, fs::path> made;
    return made;
}

// The scratch folder for a tree of `nodes` entries, filled by `fill(dir)`
// the first time it is asked for.
template <typename Fill> fs::path generatedTreeDir(int nodes, Fill fill)
{
    auto& made = generatedDirs();
    if (auto it = made.find(nodes); it != made.end())
        return it->second;
    std::string pattern = (fs::temp_directory_path() / "linvara-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    const fs::path dir = pattern;
    fill(dir);
    made[nodes] = dir;
    return dir;
}

// A generated link tree: texts of 12 to 52 letters, links with an address in
// the stored text.
inline fs::path linkTreeDir(int nodes)
{
    return generatedTreeDir(nodes, [nodes](const fs::path& dir) {
        std::uniform_int_distribution<int> length(40, 80), letter('a', 'z');
        writeGeneratedTree(dir, nodes, [&](std::mt19937& random, int) {
            std::string name;
            for (int k = length(random) - 28; k > 0; --k)
                name += static_cast<char>(letter(random));
            std::string address =
                "=https://www." + name.substr(0, 8) + ".example/" + name.substr(8, 12);
            return std::pair(std::move(name), std::move(address));
        });
    });
}

// The generated files are not needed after the run.
inline void removeGeneratedTrees()
{
    for (const auto& [nodes, dir] : generatedDirs())
        fs::remove_all(dir);
}

} // namespace bench
