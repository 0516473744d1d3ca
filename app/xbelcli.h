#pragma once

#include "platform/treefolderowner.h"

struct CommandLine;

// The command line's --sync-xbel on the tree in the folder it names: the tree
// files are synced with the XBEL file and saved when they changed; a window
// that has the folder open is asked to do it instead. Prints the outcome;
// returns the exit status (0 synced, 1 nothing could be done).
int runXbelSyncCommand(const CommandLine& commandLine);
