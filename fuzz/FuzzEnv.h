// Keeps a fuzz target off the settings of the machine it runs on: the registry hives
// are files in a directory of the target's own, made at start, empty unless the target
// writes to them, and removed when the process exits normally.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qvfuzz {

class IsolatedRegistry {
public:
    IsolatedRegistry() {
        const char* base = ::getenv("TMPDIR");
        dir_ =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qorview-fuzz-XXXXXX";
        if (::mkdtemp(dir_.data()) == nullptr) {
            __builtin_trap();
        }
        ::setenv("QORVIEW_MACHINE_REGISTRY", (dir_ + "/machine.reg").c_str(), 1);
        ::setenv("QORVIEW_USER_REGISTRY", (dir_ + "/user.reg").c_str(), 1);
        ::unsetenv("QORVIEW_RECORD");
    }
    ~IsolatedRegistry() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    IsolatedRegistry(const IsolatedRegistry&) = delete;
    IsolatedRegistry& operator=(const IsolatedRegistry&) = delete;

    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

// Call from LLVMFuzzerInitialize, before any input runs; returns the hives' directory.
inline const std::string& IsolateRegistry() {
    static IsolatedRegistry registry;
    return registry.Dir();
}

}  // namespace qvfuzz
