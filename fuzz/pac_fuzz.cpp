// Arbitrary text as a proxy auto-configuration script, evaluated as proxy discovery
// evaluates a downloaded one (the helpers, the script, the call of FindProxyForURL),
// with the engine's limits on time, memory and stack, in this process (the program runs
// the engine in a process of its own; here the fuzzer sees the engine's code). A script
// may fail in any way it likes; it may not crash the engine or leave its answer
// unterminated. The scripts that run past the engine's own limits in one native step
// (a string of a gigabyte) are stopped only by the engine's process: the fuzzer reports
// them as out-of-memory or time-outs (the README says how to fuzz past them), and the
// tests run them through that process.
//
// Input: the script's text, up to its first zero byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "net/Browser.h"
#include "net/PacEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    // The buffer size proxy discovery hands the engine.
    char result[256];
    std::memset(result, 'x', sizeof result);
    Browser browser;
    const int code = browser.EvaluatePac("10.1.2.3", script.c_str(), result, sizeof result);
    if (code != kPacOk && code != kPacFailed && code != kPacTooLong) {
        __builtin_trap();
    }
    // Whatever the outcome, the answer is a terminated text inside the buffer.
    if (std::memchr(result, '\0', sizeof result) == nullptr) {
        __builtin_trap();
    }
    return 0;
}
