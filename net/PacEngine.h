// The PAC engine's one entry, and the codes it and the evaluation answer with. The
// engine runs in a process of its own (net/PacProgram.cpp); see net/PacEngine.cpp.
//
// Threads: QvRunPacScript may run on any thread, on several at once.
#pragma once

constexpr int kPacOk = 0;
constexpr int kPacNoRuntime = -20;
constexpr int kPacNoContext = -21;
constexpr int kPacTooLong = -22;
constexpr int kPacFailed = -23;

// Runs `text` (the helpers, the script and the call of FindProxyForURL) and puts the
// answer as UTF-8 in `result` (`size` bytes with the zero byte): kPacOk, kPacNoRuntime
// when the engine cannot start, kPacNoContext, kPacTooLong when the answer does not
// fit, kPacFailed when the script threw, ran past its deadline or out of memory.
extern "C" int QvRunPacScript(const char* text, char* result, int size);
