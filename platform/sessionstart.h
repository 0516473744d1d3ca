#pragma once

#include <string>

// Starts a program on its own, detached, without a shell, with `argument` as
// its one argument, and does not wait for it. The program is looked up on
// PATH as written, then in lower case without ".exe"; when neither is there,
// the desktop's opener xdg-open gets the argument instead. Returns 0 when the
// program runs, otherwise the error number of what went wrong.
int startSession(const std::string& program, const std::string& argument);
