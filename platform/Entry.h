// The program's entry point, called by the platform's main() on the GUI thread (a
// thread of its own; the process's main thread runs the presenter). The application
// defines it. commandLine is the program's arguments as one line (see CommandLine.h);
// showFlag is how the first window should be shown (SW_SHOWNORMAL). The process exits
// with the value it returns.
#pragma once

#include <string>

int ProgramEntry(const std::string& commandLine, int showFlag);
