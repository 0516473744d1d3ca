// The order "Sort folder" puts names in, in the user's language.
#include "bookmarks/collation.h"

#include "tree/linktree.h"
#include "tree/tidy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::vector<std::string> sorted(std::vector<std::string> names, const QLocale& locale)
{
    std::stable_sort(names.begin(), names.end(), collatedOrder(locale));
    return names;
}

} // namespace

TEST(Collation, FollowsTheLanguageAndComparesNumbersAsNumbers)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    EXPECT_EQ(sorted({"Zitrone", "\xC3\x84pfel", "Birne", "Apfelsaft", "Apfel"}, german),
              (std::vector<std::string>{"Apfel", "\xC3\x84pfel", "Apfelsaft", "Birne", "Zitrone"}));
    EXPECT_EQ(sorted({"file10", "file9", "file1", "file100", "file2"}, QLocale::c()),
              (std::vector<std::string>{"file1", "file2", "file9", "file10", "file100"}));
    // Small and capital letters stand together, not capitals first as bytes would.
    EXPECT_EQ(sorted({"beta", "Alpha", "alpha", "Gamma"}, QLocale(QLocale::English)),
              (std::vector<std::string>{"alpha", "Alpha", "beta", "Gamma"}));
    // A Latin-1 name from an old tree file is read as such: "Äpfel" again.
    EXPECT_EQ(sorted({"Birne", "\xC4pfel", "Apfel"}, german),
              (std::vector<std::string>{"Apfel", "\xC4pfel", "Birne"}));
}

TEST(Collation, SortsATreeFoldersFirst)
{
    LinkTree tree;
    const int top = tree.addLastChild(0, "Top", "Top");
    tree.addLastChild(top, "file10", "file10=http://a.example/10");
    const int folder = tree.addLastChild(top, "Zoo", "Zoo");
    tree.addLastChild(folder, "z", "z=http://z.example/");
    tree.addLastChild(top, "\xC3\x84pfel", "\xC3\x84pfel=http://a.example/");
    tree.addLastChild(top, "file9", "file9=http://a.example/9");
    tree.addLastChild(top, "Apfel", "Apfel=http://a.example/");
    EXPECT_TRUE(
        sortFolder(tree, top, true, collatedOrder(QLocale(QLocale::German)), "Sort folder"));
    EXPECT_EQ(tree.mainOutline().lines(),
              (std::vector<std::string>{"Top", "\tZoo", "\t\tz", "\tApfel", "\t\xC3\x84pfel",
                                        "\tfile9", "\tfile10"}));
}
