// Firefox's places.sqlite: moz_bookmarks holds the folders, links and
// separators by parent and position; a link's address is in moz_places.
#include "bookmarks/bookmarks.h"

#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Rows of a type other than these two are left out of the tree.
constexpr int TypeLink = 1;
constexpr int TypeFolder = 2;

// The roots Firefox keeps by fixed identifiers, under the names it shows.
const std::map<std::string, std::string> RootTitles = {
    {"menu________", "Bookmarks Menu"},
    {"toolbar_____", "Bookmarks Toolbar"},
    {"unfiled_____", "Other Bookmarks"},
    {"mobile______", "Mobile Bookmarks"},
};
// This folder is skipped together with everything below it.
constexpr const char* TagsRoot = "tags________";

// One row of the query in readPlaces(). The url stays empty where the row has no match in
// moz_places.
struct Row
{
    int type = 0;
    std::string title;
    std::string guid;
    std::string url;
    long long id = 0;
};

// A directory of its own in the temporary directory, removed with its files.
class TempDir
{
public:
    TempDir()
    {
        // mkdtemp() replaces the X's in place, so it needs a writable string, which then holds the
        // real path.
        std::string pattern = (fs::temp_directory_path() / "linvara-places-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw EBookmarkError("Cannot make a temporary directory to copy the database into: " +
                                 std::generic_category().message(errno));
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ec;
        // The error code keeps a failed removal from throwing out of the destructor.
        fs::remove_all(m_path, ec);
    }
    // A copy would remove the same directory a second time.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

struct DatabaseCloser
{
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StatementFinalizer
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

std::string text(sqlite3_stmt* statement, int column)
{
    // The text is fetched before its size: sqlite3_column_bytes() then gives the length of that
    // UTF-8 text. NULL becomes an empty string.
    const auto* value = sqlite3_column_text(statement, column);
    return value ? std::string(reinterpret_cast<const char*>(value),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                 : std::string();
}

void copyInto(const fs::path& file, const fs::path& dir, const char* what)
{
    std::error_code ec;
    // The file name is kept, because SQLite finds the write-ahead log by the name of the database
    // beside it.
    fs::copy_file(file, dir / file.filename(), ec);
    if (ec)
        throw EBookmarkError(std::string("Cannot copy ") + what + ": " + ec.message());
}

// Adds the rows whose parent is id, then descends into each folder. The depth is 0 for entries
// directly under the root.
void addChildren(Bookmark& folder, long long id, const std::multimap<long long, Row>& byParent,
                 std::size_t depth)
{
    // Also ends the recursion when damaged parent links form a ring.
    if (depth > MaxFolderDepth)
        throw EBookmarkError("Not a readable places database: folders nested too deep");
    // Equal keys keep their order of insertion, which is the query's order by position.
    const auto [first, last] = byParent.equal_range(id);
    for (auto it = first; it != last; ++it) {
        const Row& row = it->second;
        if (row.type == TypeLink) {
            folder.children.push_back({row.title, row.url, false, {}});
        } else if (row.type == TypeFolder && row.guid != TagsRoot) {
            Bookmark child{row.title, {}, true, {}};
            // The fixed titles apply only directly under the root; deeper folders keep their
            // stored title.
            if (depth == 0 && RootTitles.count(row.guid))
                child.title = RootTitles.at(row.guid);
            addChildren(child, row.id, byParent, depth + 1);
            folder.children.push_back(std::move(child));
        }
    }
}

} // namespace

Bookmark readPlaces(const fs::path& placesFile)
{
    if (fs::is_directory(placesFile))
        throw EBookmarkError("It is a directory");
    // Declared before the database and the statement, so it is destroyed after them and the files
    // are closed before they are removed.
    TempDir copy;
    copyInto(placesFile, copy.path(), "the database");
    fs::path wal = placesFile;
    // Recent changes may stand only in the log, so without it they would be missing. For
    // "places.sqlite" this gives "places.sqlite-wal".
    wal += "-wal";
    if (fs::exists(wal))
        copyInto(wal, copy.path(), "its write-ahead log");

    sqlite3* opened = nullptr;
    const fs::path database = copy.path() / placesFile.filename();
    const int status = sqlite3_open_v2(database.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    // Owned before the status is tested, since a failed open usually leaves a handle that must be
    // closed too.
    std::unique_ptr<sqlite3, DatabaseCloser> db(opened);
    auto fail = [&](const std::string& what) {
        return EBookmarkError("Not a readable places database: " + what + ": " +
                              (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(status)));
    };
    if (status != SQLITE_OK)
        throw fail("cannot open it");

    sqlite3_stmt* prepared = nullptr;
    // The LEFT JOIN keeps folders, which have no address to match. The sorting by parent and
    // position is what byParent relies on.
    if (sqlite3_prepare_v2(db.get(),
                           "SELECT b.id, b.parent, b.type, b.title, b.guid, p.url "
                           "FROM moz_bookmarks b LEFT JOIN moz_places p ON b.fk = p.id "
                           "ORDER BY b.parent, b.position, b.id",
                           -1, &prepared, nullptr) != SQLITE_OK)
        throw fail("no bookmarks table");
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement(prepared);

    std::multimap<long long, Row> byParent; // in order of position within each parent
    long long rootId = -1;
    int step;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
        Row row;
        row.id = sqlite3_column_int64(statement.get(), 0);
        const long long parent = sqlite3_column_int64(statement.get(), 1);
        row.type = sqlite3_column_int(statement.get(), 2);
        row.title = text(statement.get(), 3);
        row.guid = text(statement.get(), 4);
        row.url = text(statement.get(), 5);
        // The known guid wins wherever it appears; until a root is found, the first row with
        // parent 0 stands in for it.
        if (row.guid == "root________" || (rootId < 0 && parent == 0))
            rootId = row.id;
        // Rows come sorted by parent, so the end is the right place and each insertion is cheap.
        byParent.emplace_hint(byParent.end(), parent, std::move(row));
    }
    // Any other code means the rows broke off early, and a partial tree must not pass for the
    // whole.
    if (step != SQLITE_DONE)
        throw fail("reading the bookmarks failed");

    Bookmark root{{}, {}, true, {}};
    // Without a root row the result is an empty folder, not an error.
    if (rootId >= 0)
        addChildren(root, rootId, byParent, 0);
    return root;
}
