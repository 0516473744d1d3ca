#pragma once

#include <string>

struct TDragData;

// The first line of a file, as a dropped file gives a link its address: at
// most MaxStoredLength bytes, without its line end; empty for an empty file. Only a
// regular file is read (a pipe or a device could keep the program waiting);
// one that cannot be read gives an empty address, a missing one the
// maker's site address.
std::string firstLineOf(const std::string& path);

// The stored text of the link a dropped item becomes: its name, "=", its
// address. A file's name is the file's, its address the file's first line;
// a link's name is its title, whole: an "=" in it is stored as storedName
// keeps it. The link's display name is shownName(namePart(stored)).
std::string storedTextOf(const TDragData& item);
