#pragma once

#include "tree/outline.h"
#include "tree/treefiles.h"

#include <filesystem>
#include <string>
#include <string_view>

// A link's stored text is its name, "=" and its address; a folder's is its
// name. Splitting happens at the first "=": the address may hold more of them.
// A text without "=" is both its own name part and its own address part.
std::string_view namePart(std::string_view storedText);
std::string_view addressPart(std::string_view storedText);

// Makes a text fit to become a node text that reads back the same from the
// tree files: line ends and byte 26 become blanks, leading tabs and blanks
// (which the files read as levels) go, and the rest is cut at 255 bytes.
std::string cleanNodeText(std::string_view text);

// A link's display name: the cleaned text up to its first "=", since a name
// never holds one (the stored text's address begins after the first).
std::string linkName(std::string_view text);

// The maker's addresses: the about box shows them, a new folder links to
// them, and a dropped file that does not exist stands for the first.
inline constexpr const char* MakerSiteAddress = "http://www.corvenna.example/";
inline constexpr const char* HomePageAddress = "http://home.corvenna.example/dutchshadow/";

// The link tree: two outlines of one shape. The main outline holds the
// display names and is the one the user sees; the shadow outline holds the
// stored texts. The node at an index of one and the node at the same index of
// the other are one entry.
//
// Every change of the tree goes through this class: it takes the index once,
// applies the change to both outlines, and when the second outline refuses,
// puts the first back as it was, so a change happens to both or to neither.
// Texts enter through cleanNodeText.
class LinkTree
{
public:
    // The view shows the main outline; the user's expansion and selection
    // act on it, and followSelection/followExpansion copy them to the twin.
    Outline& mainOutline() { return m_main; }
    const Outline& mainOutline() const { return m_main; }
    const Outline& shadowOutline() const { return m_shadow; }

    // Each returns the index of the new entry.
    int insertBefore(int index, std::string_view name, std::string_view stored);
    // The folder's first child; under a link, its only child.
    int insertFirstChild(int index, std::string_view name, std::string_view stored);
    int addLastChild(int index, std::string_view name, std::string_view stored);
    void edit(int index, std::string_view name, std::string_view stored);
    // Removes the entry with its whole subtree.
    void remove(int index);
    // The move of a dragged link: onto a folder it becomes the folder's first
    // child, onto a link it lands just before it. Returns the index the moved
    // entry has afterwards. A folder is never moved this way (its subtree
    // would be lost); asking for it raises the index error.
    int move(int from, int onto);
    void clear();

    void followSelection(int index);
    void followExpansion(int index, bool expanded);

    // Loads the main outline from NameTree.dat, then the shadow outline from
    // UrlTree.dat; a file that fails stops the load there, and what was read
    // stays. Raises nothing: the result says what became of each file and
    // whether the two outlines are of one shape.
    TreeLoad load(const std::filesystem::path& dir);
    // The tree files' save protocol.
    void save(const std::filesystem::path& dir) const;

private:
    template <typename Add> int insert(Add add, std::string_view name, std::string_view stored);

    Outline m_main;
    Outline m_shadow;
};
