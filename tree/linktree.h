#pragma once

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
