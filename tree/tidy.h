#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

class LinkTree;

// Keeping a large tree tidy: links whose addresses are the same, folders put
// in order, links checked on the network and the results acted on. Plain
// logic over the link tree; every change is one undoable step.

// An address as it is compared for duplicates: the scheme and the host in
// lower case, a default port (80 for http, 443 for https, 21 for ftp)
// dropped, an empty path after a host made "/". The rest (user, path, query,
// fragment) stays as it is. A text without a scheme is compared as it is.
std::string normalisedAddress(std::string_view address);

// The folders above an entry, their names joined by "\" as the outline's full
// path joins them; empty for an entry at the top level.
std::string folderPathOf(const LinkTree& tree, int index);

// Links whose addresses are the same once normalised; `links` are their
// indexes in tree order, at least two.
struct DuplicateGroup
{
    std::string address; // normalised
    std::vector<int> links;
};
// Every group of the tree, in the order of their first links.
std::vector<DuplicateGroup> findDuplicates(const LinkTree& tree);

// Removes the links at `indexes` as one step named `label`; a folder that
// would be left without entries goes too (the tree has no empty folders).
// Indexes that are not links are passed over. Returns the links removed.
int killLinks(LinkTree& tree, std::vector<int> indexes, const std::string& label);
// Keeps the first link of each group and kills the others, as one step
// named "Kill duplicates".
int killDuplicates(LinkTree& tree, const std::vector<DuplicateGroup>& groups);

// Whether display name a comes before b.
using NameOrder = std::function<bool(std::string_view a, std::string_view b)>;
// Puts the entries of folder `index` (0: the top level) in order, folders
// first, then links, each by display name in `less`'s order; entries with
// equal names keep their order. With `subfolders`, every folder below is
// sorted too. One step named `label`, none when the order was right already;
// returns whether anything moved. Expansion is kept.
bool sortFolder(LinkTree& tree, int index, bool subfolders, const NameOrder& less,
                const std::string& label);

// The result of checking one link on the network.
enum class LinkStatus
{
    Fine,
    Moved,       // 301 or 308: `finalAddress` is where it went
    Gone,        // 404 or 410
    Failing,     // another 4xx or 5xx: `code`
    Unreachable, // no such host, refused, timeout, TLS: `reason`
    NotChecked,  // not http or https
};
// "fine", "moved", "gone", "failing", "unreachable", "not checked".
const char* statusName(LinkStatus status);

struct LinkCheck
{
    LinkStatus status = LinkStatus::NotChecked;
    int code = 0; // the HTTP status of the last answer, 0 when none came
    std::string reason;
    std::string finalAddress;
};

// One link of a check, and what became of it. `index` and `stored` say where
// it is: relocate() finds it again after the tree has changed.
struct CheckedLink
{
    int index = 0;
    std::string stored;
    std::string folderPath;
    std::string name;
    std::string address;
    LinkCheck check;
};

// The links of the subtree under entry `index`, or of the whole tree for 0,
// in tree order, not yet checked.
std::vector<CheckedLink> linksUnder(const LinkTree& tree, int index);

// "gone\t404\tNews\\Old\tOld site\thttp://old.example/\t": status, code or
// reason, folder path, name, address, final address; tabs and line ends in
// the texts become blanks.
std::string checkLine(const CheckedLink& link);

// Finds each row's link again by its stored text, in tree order, after the
// tree may have changed; rows whose link is gone are dropped.
void relocate(const LinkTree& tree, std::vector<CheckedLink>& rows);

// Writes the final address of each moved row into its stored text, as one
// step named "Update moved addresses", and makes the row fine. A row whose new
// text would not fit in its line of the tree files is left as it is.
// Returns the links changed.
int updateMovedAddresses(LinkTree& tree, std::vector<CheckedLink>& rows);
