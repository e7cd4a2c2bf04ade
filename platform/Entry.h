// The program's entry point, called by the platform's main() on the GUI thread (a
// thread of its own; the process's main thread runs the presenter). The application
// defines it. commandLine is the program's arguments as one line (see CommandLine.h);
// showFlag is how the first window should be shown (SW_SHOWNORMAL). The process exits
// with the value it returns. An exception that leaves it is written to standard error
// and ends the process with kEscapedExceptionCode (the application logs it first where
// its own log exists).
#pragma once

#include <string>

namespace platform {
// The exit code of a process whose entry point let an exception out.
constexpr int kEscapedExceptionCode = 70;
}  // namespace platform

int ProgramEntry(const std::string& commandLine, int showFlag);
