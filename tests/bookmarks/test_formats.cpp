// The readers and writers of each format, on files in the shapes the
// browsers and bookmark editors write.
#include "bookmarks/bookmarks.h"

#include "tests/bookmarks/bookmarktesting.h"
#include "tests/support/scratchdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Firefox's export: a <DL> for the menu holding the toolbar and other roots
// as folders, separators, descriptions, saved queries, empty folders.
const char* const FirefoxExport = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<meta http-equiv="Content-Security-Policy"
      content="default-src 'self'; script-src 'none'; img-src data: *; object-src 'none'"></meta>
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks Menu</H1>

<DL><p>
    <DT><A HREF="https://www.mozilla.org/en-US/about/" ADD_DATE="1700000000" LAST_MODIFIED="1700000001" ICON_URI="https://www.mozilla.org/favicon.ico" ICON="data:image/png;base64,iVBORw0KGgo=">About Us</A>
    <HR>    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002">Mozilla Firefox</H3>
    <DL><p>
        <DT><A HREF="https://support.mozilla.org/en-US/products/firefox" ADD_DATE="1700000000" LAST_MODIFIED="1700000001">Get Help</A>
<DD>Where to ask &amp; find answers
        <DT><A HREF="https://www.mozilla.org/en-US/firefox/customize/" ADD_DATE="1700000000">Customize Firefox</A>
    </DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks Toolbar</H3>
    <DL><p>
        <DT><A HREF="https://example.com/search?a=1&amp;b=2#x" ADD_DATE="1700000000" SHORTCUTURL="ex">Example &amp; &lt;Co&gt; &quot;quoted&quot;</A>
        <DT><A HREF="place:sort=14&amp;type=6&amp;maxResults=10" ADD_DATE="1700000000">Recent Tags</A>
        <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002">Empty</H3>
        <DL><p>
        </DL><p>
    </DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000002" UNFILED_BOOKMARKS_FOLDER="true">Other Bookmarks</H3>
    <DL><p>
        <DT><A HREF="https://xn--bcher-kva.example/b%C3%BCcher" ADD_DATE="1700000000">Bücher – Ärger ✓</A>
    </DL><p>
</DL>
)";

// Chromium's (and Edge's) export: the bookmarks bar as a folder, the other
// bookmarks after it at the top, attributes in upper case.
const char* const ChromiumExport = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
<!-- This is an automatically generated file.
     It will be read and overwritten.
     DO NOT EDIT! -->
<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
<TITLE>Bookmarks</TITLE>
<H1>Bookmarks</H1>
<DL><p>
    <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000100" PERSONAL_TOOLBAR_FOLDER="true">Bookmarks bar</H3>
    <DL><p>
        <DT><A HREF="https://www.chromium.org/" ADD_DATE="1700000000" ICON="data:image/png;base64,iVBORw0KGgo=">The Chromium Projects</A>
        <DT><H3 ADD_DATE="1700000000" LAST_MODIFIED="1700000100">Nested</H3>
        <DL><p>
            <DT><A HREF="https://example.org/deep" ADD_DATE="1700000000">Deep</A>
        </DL><p>
    </DL><p>
    <DT><A HREF="https://example.net/" ADD_DATE="1700000000">Other</A>
</DL><p>
)";

// Safari's export: entries straight under <HTML> without an enclosing list,
// a folder attribute without a value, and letter case of every kind.
const char* const SafariExport = R"(<!DOCTYPE NETSCAPE-Bookmark-file-1>
	<HTML>
	<META HTTP-EQUIV="Content-Type" CONTENT="text/html; charset=UTF-8">
	<Title>Bookmarks</Title>
	<H1>Bookmarks</H1>
	<DT><H3 FOLDED>Favorites</H3>
	<DL><p>
		<DT><a href="https://www.apple.com/">Apple</a>
		<dt><A Href='https://webkit.org/'>WebKit</A>
	</DL><p>
	<DT><H3 FOLDED>Reading List</H3>
	<DL><p>
		<DT><A HREF="https://example.com/read">Read later</A>
	</DL><p>
</HTML>
)";

struct HtmlCase
{
    const char* name;
    const char* html;
    const char* layout;
};

class NetscapeShapes : public ::testing::TestWithParam<HtmlCase>
{};

TEST_P(NetscapeShapes, ReadWithEveryFolderAndLink)
{
    EXPECT_EQ(layout(readNetscape(GetParam().html)), GetParam().layout);
}

INSTANTIATE_TEST_SUITE_P(
    Browsers, NetscapeShapes,
    ::testing::Values(
        HtmlCase{"Firefox", FirefoxExport,
                 "About Us <https://www.mozilla.org/en-US/about/>\n"
                 "[Mozilla Firefox]\n"
                 "  Get Help <https://support.mozilla.org/en-US/products/firefox>\n"
                 "  Customize Firefox <https://www.mozilla.org/en-US/firefox/customize/>\n"
                 "[Bookmarks Toolbar]\n"
                 "  Example & <Co> \"quoted\" <https://example.com/search?a=1&b=2#x>\n"
                 "  Recent Tags <place:sort=14&type=6&maxResults=10>\n"
                 "  [Empty]\n"
                 "[Other Bookmarks]\n"
                 "  Bücher – Ärger ✓ <https://xn--bcher-kva.example/b%C3%BCcher>\n"},
        HtmlCase{"Chromium", ChromiumExport,
                 "[Bookmarks bar]\n"
                 "  The Chromium Projects <https://www.chromium.org/>\n"
                 "  [Nested]\n"
                 "    Deep <https://example.org/deep>\n"
                 "Other <https://example.net/>\n"},
        HtmlCase{"Safari", SafariExport,
                 "[Favorites]\n"
                 "  Apple <https://www.apple.com/>\n"
                 "  WebKit <https://webkit.org/>\n"
                 "[Reading List]\n"
                 "  Read later <https://example.com/read>\n"}),
    [](const auto& row) { return row.param.name; });

TEST(Netscape, AFolderTitleWithoutAListIsAnEmptyFolder)
{
    const Bookmark root = readNetscape("<DL><p><DT><H3>Lonely</H3>\n<DT><A HREF=\"a:b\">A</A>\n"
                                       "<DT><H3>Full</H3><DL><p><DT><A HREF=\"c:d\">C</A></DL><p>"
                                       "</DL><p>");
    EXPECT_EQ(layout(root), "A <a:b>\n[Full]\n  C <c:d>\n");
}

TEST(Netscape, AFileWithoutCharsetIsReadAsUtf8)
{
    const Bookmark root = readNetscape("<DL><DT><A HREF=\"https://x/\">\xC3\xA9t\xC3\xA9</A></DL>");
    EXPECT_EQ(layout(root), "\xC3\xA9t\xC3\xA9 <https://x/>\n");
}

TEST(Netscape, AFileCutOffInsideAListIsRefused)
{
    const std::string html = ChromiumExport;
    const std::string cut = html.substr(0, html.find("<DT><A HREF=\"https://example.net/\""));
    EXPECT_THROW(readNetscape(cut), EBookmarkError);
}

TEST(Netscape, WrittenFileHasTheBrowsersShapeAndEscapes)
{
    Bookmark root{{}, {}, true, {}};
    root.children.push_back({"Tools & <Things>", {}, true, {}});
    root.children.back().children.push_back(
        {"Say \"hi\" it's", "https://x.test/?a=1&b=2#x", false, {}});
    const std::string html = writeNetscape(root);
    EXPECT_EQ(html.substr(0, 36), "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n");
    EXPECT_NE(html.find("charset=UTF-8"), std::string::npos);
    EXPECT_NE(html.find("<DL><p>\n    <DT><H3>Tools &amp; &lt;Things&gt;</H3>\n    <DL><p>\n"
                        "        <DT><A HREF=\"https://x.test/?a=1&amp;b=2#x\">"
                        "Say &quot;hi&quot; it&#39;s</A>\n    </DL><p>\n</DL><p>\n"),
              std::string::npos)
        << html;
    EXPECT_EQ(layout(readNetscape(html)), layout(root));
}

TEST(Netscape, EveryCharacterToEscapeIsEscapedWhereverItStands)
{
    // Texts are scanned eight bytes at a time: each character at each place
    // of a text longer than two such words, and at its end.
    Bookmark root{{}, {}, true, {}};
    for (const char c : {'&', '<', '>', '"', '\''}) {
        for (std::size_t at = 0; at < 19; ++at) {
            std::string text(19, 'x');
            text[at] = c;
            root.children.push_back({text, "https://x/?" + text, false, {}});
        }
    }
    const std::string html = writeNetscape(root);
    EXPECT_EQ(html.find_first_of("<>\"'", html.find("<DT><A HREF=\"https://x/?") + 22),
              html.find("\">", html.find("<DT><A HREF=\"https://x/?")))
        << html;
    EXPECT_EQ(layout(readNetscape(html)), layout(root));
}

TEST(Netscape, DeepNestingIsRefusedNotRecursedInto)
{
    std::string html;
    for (int k = 0; k < 5000; ++k)
        html += "<DT><H3>f</H3><DL><p>";
    EXPECT_THROW(readNetscape(html), EBookmarkError);
}

TEST(Netscape, ProgressIsToldAndCanCancel)
{
    std::string html = "<DL><p>\n";
    while (html.size() < 3u << 20)
        html += "<DT><A HREF=\"https://example.com/some/page\">A page</A>\n";
    html += "</DL><p>\n";
    std::vector<std::size_t> seen;
    readNetscape(html, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, html.size());
        seen.push_back(done);
        return true;
    });
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.back(), html.size());
    EXPECT_THROW(readNetscape(html, [](std::size_t, std::size_t) { return false; }),
                 EBookmarkCancelled);
}

TEST(Xbel, ReadsFoldersAndBookmarksAndSkipsSeparatorsAndAliases)
{
    const char* xbel = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xbel>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks">
 <title>My bookmarks</title>
 <folder folded="no" id="f1">
  <title>Dev &amp; Docs</title>
  <info><metadata owner="http://www.kde.org"><bookmark:icon name="folder"/></metadata></info>
  <bookmark href="https://doc.qt.io/?a=1&amp;b=2" id="b1">
   <title>Qt &lt;docs&gt;</title>
   <desc>The manual</desc>
  </bookmark>
  <separator/>
  <alias ref="b1"/>
  <folder><title>Inner</title><bookmark href="https://kde.org/"><title>KDE</title></bookmark></folder>
 </folder>
 <bookmark href="https://example.com/"><title>Top</title></bookmark>
</xbel>
)";
    EXPECT_EQ(layout(readXbel(xbel)), "[Dev & Docs]\n"
                                      "  Qt <docs> <https://doc.qt.io/?a=1&b=2>\n"
                                      "  [Inner]\n"
                                      "    KDE <https://kde.org/>\n"
                                      "Top <https://example.com/>\n");
}

TEST(Xbel, WrittenFileIsXbel10)
{
    Bookmark root{{}, {}, true, {}};
    root.children.push_back({"A & B", {}, true, {}});
    root.children.back().children.push_back({"<x>", "https://x/?a=1&b=\"2\"", false, {}});
    const std::string xml = writeXbel(root);
    EXPECT_NE(xml.find("<xbel version=\"1.0\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<title>A &amp; B</title>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<bookmark href=\"https://x/?a=1&amp;b=&quot;2&quot;\">"), std::string::npos)
        << xml;
    EXPECT_EQ(layout(readXbel(xml)), layout(root));
}

TEST(Chromium, ReadsTheRootsAsFolders)
{
    const char* json = R"({
   "checksum": "0123456789abcdef0123456789abcdef",
   "roots": {
      "bookmark_bar": {
         "children": [ {
            "date_added": "13340000000000000", "guid": "00000000-0000-4000-a000-000000000001",
            "id": "5", "name": "Chromium", "type": "url", "url": "https://www.chromium.org/"
         }, {
            "children": [ {
               "id": "7", "meta_info": { "power_bookmark_meta": "" },
               "name": "Ünïcode & <co>", "type": "url", "url": "https://example.com/?a=1&b=2#x"
            } ],
            "date_added": "13340000000000000", "date_modified": "13340000000000001",
            "id": "6", "name": "Folder", "type": "folder"
         } ],
         "date_added": "13340000000000000", "id": "1", "name": "Bookmarks bar", "type": "folder"
      },
      "other": { "children": [ { "id": "8", "name": "", "type": "url", "url": "https://untitled.example/" } ],
                 "id": "2", "name": "Other bookmarks", "type": "folder" },
      "synced": { "children": [ ], "id": "3", "name": "Mobile bookmarks", "type": "folder" }
   },
   "version": 1
}
)";
    EXPECT_EQ(layout(readChromium(json)), "[Bookmarks bar]\n"
                                          "  Chromium <https://www.chromium.org/>\n"
                                          "  [Folder]\n"
                                          "    Ünïcode & <co> <https://example.com/?a=1&b=2#x>\n"
                                          "[Other bookmarks]\n"
                                          "   <https://untitled.example/>\n"
                                          "[Mobile bookmarks]\n");
}

// A places.sqlite as Firefox keeps it: write-ahead log, held open by the
// browser with an exclusive lock, the newest bookmark still in the log.
class Places : public ::testing::Test
{
protected:
    void SetUp() override
    {
        firefox = std::make_unique<TestDatabase>(dir / "places.sqlite");
        firefox->run("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
        firefox->run(PlacesSchema);
        firefox->run(R"(
INSERT INTO moz_places (id, url, title) VALUES
  (1, 'https://www.mozilla.org/about/', 'About Mozilla'),
  (2, 'place:sort=8&maxResults=10', NULL),
  (3, 'https://example.com/?a=1&b=2#x', 'Example page'),
  (4, 'https://tagged.example/', 'Tagged');
INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid) VALUES
  (1, 2, NULL, 0, 0, '', 'root________'),
  (2, 2, NULL, 1, 0, 'menu', 'menu________'),
  (3, 2, NULL, 1, 1, 'toolbar', 'toolbar_____'),
  (4, 2, NULL, 1, 2, 'tags', 'tags________'),
  (5, 2, NULL, 1, 3, 'unfiled', 'unfiled_____'),
  (6, 2, NULL, 1, 4, 'mobile', 'mobile______'),
  (10, 1, 1, 2, 1, 'About Us', 'aaaaaaaaaaaa'),
  (11, 3, NULL, 2, 2, NULL, 'bbbbbbbbbbbb'),
  (12, 2, NULL, 2, 0, 'Work & <play>', 'cccccccccccc'),
  (13, 1, 3, 12, 0, 'Ex&mple "page"', 'dddddddddddd'),
  (14, 1, 2, 3, 0, 'Most Visited', 'eeeeeeeeeeee'),
  (15, 2, NULL, 4, 0, 'sometag', 'ffffffffffff'),
  (16, 1, 4, 15, 0, NULL, 'gggggggggggg');
)");
        // The browser holds the database from here on.
        firefox->run("PRAGMA locking_mode=EXCLUSIVE; BEGIN; "
                     "INSERT INTO moz_bookmarks (id, type, fk, parent, position, title, guid) "
                     "VALUES (17, 1, 3, 5, 0, 'In the log', 'hhhhhhhhhhhh'); COMMIT;");
    }

    ScratchDir dir;
    std::unique_ptr<TestDatabase> firefox;
};

TEST_F(Places, ReadsTheCopyWhileTheBrowserHoldsTheDatabase)
{
    ASSERT_TRUE(fs::exists(dir / "places.sqlite-wal"));
    const auto before = entryNames(dir.path());
    EXPECT_EQ(layout(readPlaces(dir / "places.sqlite")),
              "[Bookmarks Menu]\n"
              "  [Work & <play>]\n"
              "    Ex&mple \"page\" <https://example.com/?a=1&b=2#x>\n"
              "  About Us <https://www.mozilla.org/about/>\n"
              "[Bookmarks Toolbar]\n"
              "  Most Visited <place:sort=8&maxResults=10>\n"
              "[Other Bookmarks]\n"
              "  In the log <https://example.com/?a=1&b=2#x>\n"
              "[Mobile Bookmarks]\n");
    EXPECT_EQ(entryNames(dir.path()), before);
    EXPECT_EQ(readBytes(dir / "places.sqlite").substr(0, 16), std::string("SQLite format 3\0", 16));
}

TEST_F(Places, IsFoundByItsContentsWhateverItsName)
{
    fs::copy_file(dir / "places.sqlite", dir / "copy.db");
    fs::copy_file(dir / "places.sqlite-wal", dir / "copy.db-wal");
    EXPECT_NE(layout(readBookmarkFile(dir / "copy.db")).find("In the log"), std::string::npos);
}

// Bad input gives an error that names the file and the reason.
struct BadInput
{
    const char* name;
    const char* file;
    std::string bytes;
    const char* message; // part of the error
};

class BadFiles : public ::testing::TestWithParam<BadInput>
{};

TEST_P(BadFiles, AreRefusedWithAReason)
{
    ScratchDir dir;
    writeBytes(dir / GetParam().file, GetParam().bytes);
    try {
        readBookmarkFile(dir / GetParam().file);
        FAIL() << "no error";
    } catch (const EBookmarkError& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BadFiles,
    ::testing::Values(BadInput{"TruncatedHtml", "bookmarks.html",
                               std::string(ChromiumExport).substr(0, 400), "cut off"},
                      BadInput{"TruncatedXbel", "b.xbel",
                               "<?xml version=\"1.0\"?><xbel version=\"1.0\"><folder><title>A</tit",
                               "XBEL"},
                      BadInput{"NotXbel", "b.xbel", "<?xml version=\"1.0\"?><html/>", "XBEL"},
                      BadInput{"TruncatedJson", "Bookmarks",
                               "{\"roots\": {\"bookmark_bar\": {\"chil", "Chromium"},
                      BadInput{"JsonWithoutRoots", "Bookmarks", "{\"version\": 1}", "roots"},
                      BadInput{"TruncatedDatabase", "places.sqlite",
                               std::string("SQLite format 3\0\x10\0\x01\x01\0@  ", 24),
                               "places database"},
                      BadInput{"DatabaseWithoutBookmarks", "places.sqlite",
                               std::string("SQLite format 3\0", 16) + std::string(4080, '\0'),
                               "places database"}),
    [](const auto& row) { return row.param.name; });

TEST(BookmarkFiles, ADirectoryOrMissingFileIsRefused)
{
    ScratchDir dir;
    auto error = [](auto read) {
        try {
            read();
        } catch (const EBookmarkError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    fs::create_directory(dir / "bookmarks.html");
    EXPECT_EQ(error([&] { readBookmarkFile(dir / "bookmarks.html"); }), "It is a directory");
    EXPECT_EQ(error([&] { readBookmarkFile(dir / "missing.html"); }), "No such file or directory");
    fs::create_directory(dir / "places.sqlite");
    EXPECT_EQ(error([&] { readPlaces(dir / "places.sqlite"); }), "It is a directory");
}

TEST(BookmarkFiles, AnUnreadableFileIsRefused)
{
    ScratchDir dir;
    writeBytes(dir / "bookmarks.html", ChromiumExport);
    fs::permissions(dir / "bookmarks.html", fs::perms::owner_write);
    // Root reads anything: the read is tried by a user without its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        try {
            readBookmarkFile(dir / "bookmarks.html");
        } catch (const EBookmarkError& e) {
            ::_exit(std::string(e.what()).find("Permission denied") != std::string::npos ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(BookmarkFiles, ExportFormatFollowsTheExtension)
{
    EXPECT_EQ(exportFormatOf("a/b.html"), BookmarkFormat::Netscape);
    EXPECT_EQ(exportFormatOf("b.HTM"), BookmarkFormat::Netscape);
    EXPECT_EQ(exportFormatOf("b.xbel"), BookmarkFormat::Xbel);
    EXPECT_THROW(exportFormatOf("b.txt"), EBookmarkError);
}

TEST(BookmarkFiles, AFailedWriteLeavesTheOldFileAndNoTemporary)
{
    ScratchDir dir;
    writeBytes(dir / "out.html", "old");
    Bookmark root{{}, {}, true, {{"A", "https://a/", false, {}}}};
    // A full disk, made for real in a child with a file size limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            writeBookmarkFile(dir / "out.html", root);
        } catch (const EBookmarkError& e) {
            ::_exit(std::string(e.what()).find("too large") != std::string::npos ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readBytes(dir / "out.html"), "old");
    EXPECT_EQ(entryNames(dir.path()), std::set<std::string>{"out.html"});

    writeBookmarkFile(dir / "out.html", root);
    EXPECT_EQ(layout(readBookmarkFile(dir / "out.html")), "A <https://a/>\n");
    EXPECT_EQ(entryNames(dir.path()), std::set<std::string>{"out.html"});
}

TEST(BrowserProfiles, AreFoundInTheUsualPlacesOfTheHome)
{
    ScratchDir home;
    auto put = [&](const fs::path& file) {
        fs::create_directories((home / file).parent_path());
        writeBytes(home / file, "x");
    };
    put(".config/chromium/Default/Bookmarks");
    put(".config/chromium/Profile 1/Bookmarks");
    fs::create_directories(home / ".config/chromium/Profile 2"); // never bookmarked
    put(".config/google-chrome/Default/Bookmarks");
    put(".mozilla/firefox/abcd1234.default-release/places.sqlite");
    put(".mozilla/firefox/Crash Reports/events/x");
    std::vector<std::string> labels;
    for (const auto& profile : findBrowserProfiles(home.path())) {
        labels.push_back(profile.label);
        EXPECT_TRUE(fs::is_regular_file(profile.file)) << profile.file;
    }
    // Without the browsers' own lists: the folders' names, Firefox's without
    // their random first part.
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Chromium \u2014 Default", "Chromium \u2014 Profile 1",
                          "Google Chrome \u2014 Default", "Firefox \u2014 default-release"}));
    ScratchDir empty;
    EXPECT_TRUE(findBrowserProfiles(empty.path()).empty());
}

TEST(BrowserProfiles, AreNamedAsTheBrowserShowsThem)
{
    ScratchDir home;
    auto put = [&](const fs::path& file, const std::string& bytes = "x") {
        fs::create_directories((home / file).parent_path());
        writeBytes(home / file, bytes);
    };
    put(".mozilla/firefox/k3x9w2qp.default-esr/places.sqlite");
    put(".mozilla/firefox/zz11yy22.work/places.sqlite");
    put(".mozilla/firefox/aa00bb11.kept/places.sqlite");
    put(".mozilla/firefox/profiles.ini",
        "[Install4F96D1932A9F858E]\r\nDefault=k3x9w2qp.default-esr\r\n\r\n"
        "[Profile1]\r\nName=Work & Travel\r\nIsRelative=1\r\nPath=zz11yy22.work\r\n\r\n"
        "[Profile0]\r\nName=default-esr\r\nIsRelative=1\r\nPath=k3x9w2qp.default-esr\r\n"
        "Default=1\r\n\r\n[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n");
    put(".config/chromium/Default/Bookmarks");
    put(".config/chromium/Profile 1/Bookmarks");
    put(".config/chromium/Profile 2/Bookmarks");
    put(".config/chromium/Local State",
        R"({"profile": {"info_cache": {"Default": {"name": "Default"},
            "Profile 1": {"name": "Profile 1"}, "Profile 2": {"name": "Anna"}}}})");
    std::vector<std::string> labels;
    for (const auto& profile : findBrowserProfiles(home.path()))
        labels.push_back(profile.label + " = " + profile.file.parent_path().filename().string());
    EXPECT_EQ(labels, (std::vector<std::string>{
                          "Chromium \u2014 Anna = Profile 2",
                          "Chromium \u2014 Default = Default",
                          "Chromium \u2014 Profile 1 = Profile 1",
                          "Firefox \u2014 Work & Travel = zz11yy22.work",
                          "Firefox \u2014 default-esr = k3x9w2qp.default-esr",
                          "Firefox \u2014 kept = aa00bb11.kept",
                      }));
}

} // namespace
