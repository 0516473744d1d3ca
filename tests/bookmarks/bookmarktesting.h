#pragma once

#include "bookmarks/bookmarks.h"

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>

// A bookmark tree as indented lines, folders in brackets and links as
// "title <address>", so that a test compares whole trees at a glance.
inline std::string layout(const Bookmark& folder, int depth = 0)
{
    std::string text;
    for (const Bookmark& entry : folder.children) {
        text += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        if (entry.folder)
            text += "[" + entry.title + "]\n" + layout(entry, depth + 1);
        else
            text += entry.title + " <" + entry.address + ">\n";
    }
    return text;
}

// A SQLite database opened by a test, closed when it goes.
class TestDatabase
{
public:
    explicit TestDatabase(const std::filesystem::path& file)
    {
        if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK)
            throw std::runtime_error("cannot open " + file.string());
    }
    ~TestDatabase() { sqlite3_close(m_db); }
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    void run(const std::string& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql);
        }
    }

private:
    sqlite3* m_db = nullptr;
};

// The tables of Firefox's places.sqlite that bookmarks live in, with the
// columns Firefox gives them.
inline constexpr const char* PlacesSchema = R"(
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR,
  rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL,
  typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL,
  last_visit_date INTEGER, guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL,
  url_hash INTEGER DEFAULT 0 NOT NULL, description TEXT, preview_image_url TEXT,
  site_name TEXT, origin_id INTEGER);
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL,
  parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER,
  folder_type TEXT, dateAdded INTEGER, lastModified INTEGER, guid TEXT,
  syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT 1);
)";
