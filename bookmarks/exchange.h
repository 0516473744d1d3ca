#pragma once

#include "bookmarks/bookmarks.h"

#include <string>
#include <string_view>
#include <vector>

class LinkTree;
class Outline;

// What an import added and what it left out, and why.
struct ImportReport
{
    std::string folderName; // the new top-level folder holding the import
    int links = 0;
    int folders = 0;                  // below the new top-level folder
    std::vector<std::string> skipped; // "what: why", one per entry left out
    // Links of the import whose address (normalised) the tree held already.
    int alreadyInTree = 0;
    // Links whose name holds "=": the stored text holds it as "\uFF1D" (see
    // storedName), the display name and an export as "=".
    int namesWithEquals = 0;
    // "12 links in 3 folders imported into "Imported from x.html 2026-12-16"; 1 entry skipped;
    // 2 links were already in the tree"
    std::string summary() const;
};

// One entry of an import as the tree stores it, in the tree's order: its
// level below the import folder (0 for the folder's children), its display
// name and its stored text, both cleaned; a link's name may hold "=", which its
// stored text holds as "\uFF1D". The name, and the stored text, fit whole in a
// line of their tree file beside the level's tabs.
struct ImportEntry
{
    int level = 0;
    bool folder = false;
    std::string name;
    std::string stored;
};

struct ImportPlan
{
    std::vector<ImportEntry> entries;
    ImportReport report;
};

// Turns bookmarks into tree entries by the tree's rules: folders without
// links are left out (the tree has no empty folders), and so is a link whose
// address is longer than MaxAddressLength, and so are the browser's
// saved queries ("place:"); each is listed in the report.
// A name too long to fit beside its address is shortened instead.
ImportPlan planImport(const Bookmark& root);

// Whether the two outlines of a tree have one shape: the same nodes at the
// same levels. Tree files edited by hand may differ.
bool sameShape(const Outline& names, const Outline& stored);

// Adds the bookmarks to the tree as its new last top-level folder, named
// `folderName`, by the plan above; all or nothing. Raises EBookmarkError when
// there is no link to add or the tree's outlines differ in shape, and EBookmarkCancelled when
// `progress` says so, and then the tree is as it was.
ImportReport importBookmarks(LinkTree& tree, const Bookmark& root, const std::string& folderName,
                             const Progress& progress = {});

// "Imported from bookmarks.html 2026-12-16": the folder an import goes into,
// named after its source file and the day (YYYY-MM-DD).
std::string importFolderName(const std::filesystem::path& source, std::string_view day);
// Today's date as YYYY-MM-DD, in local time.
std::string today();

// A tree text as UTF-8 for other programs. Texts from the old 8-bit tree
// files that are not UTF-8 are taken as Latin-1.
std::string exportText(std::string_view bytes);

// The bookmarks under node `index` of the link tree (0 for the whole tree),
// given as its two outlines: the names shown and the stored texts. A node
// with children is a folder; any other is a link, its address the part of
// the stored text after the first "=".
Bookmark bookmarksOf(const Outline& names, const Outline& stored, int index);

// The file's bytes of such an export, Netscape or XBEL.
std::string exportBookmarks(const Outline& names, const Outline& stored, int index,
                            BookmarkFormat format);
// Writes the export to `file` whole, in the format of its extension
// (EBookmarkError for another extension or a failed write).
void exportTreeFile(const std::filesystem::path& file, const Outline& names, const Outline& stored,
                    int index);
