/*
 * Loads optional modules that sit beside the executable and looks up their entry points.
 * LoadProgramModule keeps each file name's outcome in a process-wide map under a mutex, so later
 * calls get the same handle or the same error. Nothing here ever calls dlclose. LoadModuleEntry
 * chains the load and the symbol lookup, and any failure becomes one line on standard error
 * through ReportMissingFeature. ProgramFile builds paths from the directory that /proc/self/exe
 * points at.
 */
#include "platform/ProgramModule.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace platform {

namespace {

// readlink does not NUL-terminate, so only its n bytes are used. If the link cannot be read, the
// result is ".". For example, "/opt/q/bin/qorview" gives "/opt/q/bin", and "/qorview" gives "/"
// because of the slash == 0 case.
std::string ExecutableDirectory() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return ".";
    }
    const std::string exe(path, static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash == 0 ? 1 : slash);
}

struct Opened {
    void* handle = nullptr;
    std::string error;
};

}  // namespace

void* LoadProgramModule(const char* fileName, std::string& error) {
    // Guards `opened`; the loader has its own lock for the open itself.
    static std::mutex mutex;
    // Keyed by the file name as given, failures included, so a module that could not be opened is
    // never retried in this process.
    static std::map<std::string, Opened> opened;
    const std::lock_guard<std::mutex> lock(mutex);
    auto found = opened.find(fileName);
    if (found == opened.end()) {
        Opened entry;
        const std::string path = ProgramFile(fileName);
        // RTLD_LOCAL: what the module brings in serves only the module, and what it needs
        // of the program comes from the executable's own exported symbols.
        entry.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (entry.handle == nullptr) {
            const char* why = ::dlerror();
            entry.error = why != nullptr ? why : path + ": cannot be loaded";
        }
        found = opened.emplace(fileName, std::move(entry)).first;
    }
    error = found->second.error;
    return found->second.handle;
}

void* FindModuleSymbol(void* module, const char* symbol, std::string& error) {
    ::dlerror();
    void* address = ::dlsym(module, symbol);
    if (address == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : std::string(symbol) + ": not found";
    }
    return address;
}

void* LoadModuleEntry(const char* fileName, const char* symbol, const char* feature) {
    std::string error;
    void* module = LoadProgramModule(fileName, error);
    // When the load fails, error already holds the loader's reason, and that reason is what gets
    // reported.
    void* entry = module != nullptr ? FindModuleSymbol(module, symbol, error) : nullptr;
    if (entry == nullptr) {
        ReportMissingFeature(feature, error);
    }
    return entry;
}

std::string ProgramFile(const char* fileName) {
    return ExecutableDirectory() + "/" + fileName;
}

void ReportMissingFeature(const char* feature, const std::string& why) {
    // program_invocation_short_name is the GNU extension from errno.h holding the program's name
    // without its directory.
    std::fprintf(stderr, "%s: the %s is not available: %s\n", program_invocation_short_name,
                 feature, why.c_str());
}

}  // namespace platform
