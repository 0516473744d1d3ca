// The tree's rules for what comes in, and the tree's texts going out.
#include "bookmarks/exchange.h"

#include "tests/bookmarks/bookmarktesting.h"
#include "tree/linktree.h"
#include "tree/outline.h"

#include <gtest/gtest.h>

namespace {

Bookmark folder(std::string title, std::vector<Bookmark> children)
{
    return {std::move(title), {}, true, std::move(children)};
}

Bookmark link(std::string title, std::string address)
{
    return {std::move(title), std::move(address), false, {}};
}

// The plan as lines: level tabs, then "name | stored".
std::vector<std::string> lines(const ImportPlan& plan)
{
    std::vector<std::string> result;
    for (const ImportEntry& e : plan.entries)
        result.push_back(std::string(static_cast<std::size_t>(e.level), '\t') +
                         (e.folder ? "[F] " : "") + e.name + " | " + e.stored);
    return result;
}

TEST(PlanImport, KeepsTheShapeAndCleansEveryText)
{
    const Bookmark root =
        folder({}, {folder("Dev\r\nTools", {link("  Qt docs", "https://doc.qt.io/?a=1&b=2#x"),
                                            folder("Inner", {link("Deep", "https://deep/")})}),
                    link("Top", " https://top/ ")});
    const ImportPlan plan = planImport(root);
    EXPECT_EQ(lines(plan), (std::vector<std::string>{
                               "[F] Dev  Tools | Dev  Tools",
                               "\tQt docs | Qt docs=https://doc.qt.io/?a=1&b=2#x",
                               "\t[F] Inner | Inner",
                               "\t\tDeep | Deep=https://deep/",
                               "Top | Top=https://top/",
                           }));
    EXPECT_EQ(plan.report.links, 3);
    EXPECT_EQ(plan.report.folders, 2);
    EXPECT_TRUE(plan.report.skipped.empty());
}

TEST(PlanImport, ANameEndsBeforeItsFirstEqualsSign)
{
    const ImportPlan plan =
        planImport(folder({}, {link("x = y", "https://a/?q=1"), link("", "https://b/?q=2"),
                               link("=lead", "https://c/")}));
    EXPECT_EQ(lines(plan), (std::vector<std::string>{"x  | x =https://a/?q=1",
                                                     "https://b/?q | https://b/?q=https://b/?q=2",
                                                     "https://c/ | https://c/=https://c/"}));
    for (const ImportEntry& e : plan.entries) {
        EXPECT_EQ(e.name.find('='), std::string::npos);
        EXPECT_EQ(namePart(e.stored), e.name);
    }
}

TEST(PlanImport, SkipsWhatTheTreeCannotHoldAndSaysWhy)
{
    // Links one level below the import folder are two tabs deep in the tree
    // files, so their stored texts have 253 bytes.
    const std::string longAddress = "https://long.example/" + std::string(231, 'a'); // 252 bytes
    const std::string fitting = "https://fit.example/" + std::string(180, 'b');      // 200 bytes
    const std::string longName = "\xC3\xA9" + std::string(60, 'n'); // 62 bytes, starts with "é"
    const Bookmark root =
        folder({}, {folder("Empty", {folder("Emptier", {})}),
                    folder("Only long", {link("Too long", longAddress)}),
                    folder("Mixed", {link("Queries", "place:sort=8"), link("No address", ""),
                                     link(std::string(51, 'x') + "\xC3\xA9" + "tail", fitting),
                                     link(longName, fitting)}),
                    folder("", {link("In untitled", "https://u/")})});
    const ImportPlan plan = planImport(root);

    ASSERT_EQ(plan.entries.size(), 5u);
    EXPECT_EQ(plan.entries[0].name, "Mixed");
    // A name too long to sit beside its address is shortened, never cut
    // inside a character; the address stays whole.
    EXPECT_EQ(plan.entries[1].name, std::string(51, 'x'));
    EXPECT_EQ(plan.entries[1].stored, std::string(51, 'x') + "=" + fitting);
    EXPECT_EQ(plan.entries[2].stored, "\xC3\xA9" + std::string(50, 'n') + "=" + fitting);
    EXPECT_EQ(plan.entries[3].name, "Untitled folder");
    for (const ImportEntry& e : plan.entries)
        EXPECT_LE(e.stored.size() + static_cast<std::size_t>(e.level) + 1, MaxTextLength);

    EXPECT_EQ(plan.report.links, 3);
    EXPECT_EQ(plan.report.folders, 2);
    EXPECT_EQ(plan.report.skipped,
              (std::vector<std::string>{
                  "Empty/Emptier: a folder without links",
                  "Empty: a folder without links",
                  "Only long/Too long: its address is too long to store whole (252 bytes)",
                  "Only long: a folder without links",
                  "Mixed/Queries: a query of the browser, not a link",
                  "Mixed/No address: a link without an address",
              }));
}

TEST(PlanImport, DeeperLinksHaveLessRoomForTheirAddress)
{
    const std::string address = "https://x/" + std::string(240, 'a'); // 250 bytes
    Bookmark inner = link("L", address);
    for (int k = 0; k < 4; ++k)
        inner = folder("F" + std::to_string(k), {inner, link("short", "https://s/")});
    const ImportPlan plan = planImport(folder({}, {inner}));
    // Three tabs beside the 252-byte text "L=" + address fit in a line of the
    // tree files; five do not.
    std::vector<std::string> skipped;
    for (const std::string& s : plan.report.skipped)
        skipped.push_back(s.substr(0, s.find(':')));
    EXPECT_EQ(skipped, std::vector<std::string>{"F3/F2/F1/F0/L"});
    inner = folder("F", {link("L", address)});
    EXPECT_EQ(planImport(folder({}, {folder("G", {inner})})).report.links, 1);
}

TEST(ImportReport, SummaryIsOneLine)
{
    ImportReport report;
    report.folderName = "Imported from b.html 2026-12-16";
    report.links = 1;
    report.folders = 0;
    EXPECT_EQ(report.summary(),
              "1 link in 0 folders imported into \"Imported from b.html 2026-12-16\"");
    report.links = 12;
    report.folders = 1;
    report.skipped = {"a: b", "c: d"};
    EXPECT_EQ(report.summary(), "12 links in 1 folder imported into \"Imported from b.html "
                                "2026-12-16\"; 2 entries skipped");
}

TEST(ImportFolder, IsNamedAfterTheFileAndTheDay)
{
    EXPECT_EQ(importFolderName("/home/u/Downloads/bookmarks.html", "2026-12-16"),
              "Imported from bookmarks.html 2026-12-16");
    const std::string day = today();
    ASSERT_EQ(day.size(), 10u);
    EXPECT_EQ(day[4], '-');
    EXPECT_EQ(day[7], '-');
}

TEST(ExportText, KeepsUtf8AndReadsOtherBytesAsLatin1)
{
    EXPECT_EQ(exportText("plain"), "plain");
    EXPECT_EQ(exportText("B\xC3\xBC"
                         "cher \xE2\x9C\x93"),
              "B\xC3\xBC"
              "cher \xE2\x9C\x93");
    // Texts from the old 8-bit tree files.
    EXPECT_EQ(exportText("B\xFC"
                         "cher"),
              "B\xC3\xBC"
              "cher");
    EXPECT_EQ(exportText("caf\xE9 \xA9"), "caf\xC3\xA9 \xC2\xA9");
    // Not UTF-8 either: an overlong form, a lone continuation, a cut sequence.
    EXPECT_EQ(exportText("\xC0\xAF"), "\xC3\x80\xC2\xAF");
    EXPECT_EQ(exportText("a\x80"), "a\xC2\x80");
    EXPECT_EQ(exportText("\xE2\x9C"), "\xC3\xA2\xC2\x9C");
}

} // namespace
