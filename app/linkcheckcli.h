#pragma once

#include <filesystem>

struct CommandLine;

// --check-links: every link of the tree in `treeDir` checked on the network,
// without a display; the tree files are only read. Prints one tab-separated
// line per web link that is not fine on standard output and a summary on
// standard error; addresses that are not http or https are counted, not
// checked. Returns 0 when every web link is fine, 1 when some are not, 2
// when the tree cannot be read or the machine seems to be offline.
int checkTreeLinks(const std::filesystem::path& treeDir);

// Runs --check-links on the tree in the folder the command line names.
int runLinkCheckCommand(const CommandLine& commandLine);
