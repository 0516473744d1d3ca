#pragma once

#include "platform/treefolderowner.h"

struct CommandLine;

// The command line's --sync-xbel on the tree in the folder it names: the tree
// files are synced with the XBEL file and saved when they changed; a window
// that has the folder open is asked to do it instead. Prints the outcome;
// returns the exit status (0 synced, 1 nothing could be done).
int runXbelSyncCommand(const CommandLine& commandLine);

// The window's answer to --sync-xbel until the window follows an XBEL file
// itself: it cannot, so the command says to close the window and try again.
TreeFolderReply syncXbelNotYetInWindow(const TreeFolderRequest& request);
