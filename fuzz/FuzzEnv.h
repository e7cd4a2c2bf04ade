// What the fuzz targets share beyond the session: the check that stops a run on a
// broken promise, and the registry of the target's own, so that no target reads or
// writes the settings of the machine it runs on.
#pragma once

#include <stdlib.h>

#include <string>

#include "tests/support/TempDir.h"

namespace qvfuzz {

// A crash libFuzzer reports with the input, for a result the program must never give.
inline void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The registry hives ("machine.reg", "user.reg") are files in a directory made at the
// first call and removed when the process exits normally; returns the directory. Call
// from LLVMFuzzerInitialize, before any input runs.
inline const std::string& IsolateRegistry() {
    static const qvtest::TempDir dir;
    static const bool isolated = [] {
        ::setenv("QORVIEW_MACHINE_REGISTRY", dir.File("machine.reg").c_str(), 1);
        ::setenv("QORVIEW_USER_REGISTRY", dir.File("user.reg").c_str(), 1);
        ::unsetenv("QORVIEW_RECORD");
        return true;
    }();
    (void)isolated;
    return dir.Path();
}

}  // namespace qvfuzz
