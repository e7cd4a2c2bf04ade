// Runs a PAC script's whole text (helpers, script, call) in the PAC engine's own
// process, the program qorview-pac beside the executable (net/PacProgram.cpp), and
// stops that process at the deadline or when its memory passes the limit, whatever the
// engine inside is doing.
//
// Threads: any thread, several at once; each call has a process of its own.
#pragma once

#include <string>

// The engine's code (net/PacEngine.h) and its answer in `result` (`size` bytes, the
// text with its zero byte): kPacNoRuntime when the engine's program cannot be started
// (told once on standard error), kPacFailed when the process was stopped, ended
// abnormally or answered something malformed.
int RunPacProcess(const std::string& text, char* result, int size);
