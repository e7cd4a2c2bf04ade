/*
 * Loads libcurl by its ABI name once per process and resolves the calls the HTTP fetch makes into
 * a heap record that is never freed. LoadCurl runs Load under std::call_once, so concurrent first
 * callers wait for it and every call sees the same record. Each call copies the stored error text
 * out and returns the table only when every symbol resolved.
 */
#include "net/CurlLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/ProgramModule.h"

namespace {

// The library by its ABI name: the one the headers we build with describe.
constexpr const char* kCurlSoname = "libcurl.so.4";

struct Loaded {
    CurlLibrary api{};
    bool ready = false;
    std::string error;
};

// Casts the untyped symbol to the pointer type of `out`; a missing symbol gives false with `error`
// filled by the module lookup.
template <typename Function>
bool Find(void* library, const char* name, Function& out, std::string& error) {
    out = reinterpret_cast<Function>(platform::FindModuleSymbol(library, name, error));
    return out != nullptr;
}

void Load(Loaded& loaded) {
    void* library = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = ::dlerror();
        loaded.error = why != nullptr ? why : std::string(kCurlSoname) + ": cannot be loaded";
        return;
    }
    CurlLibrary& api = loaded.api;
    CURLcode (*globalInit)(long) = nullptr;
    std::string& error = loaded.error;
    // The first missing symbol ends loading with `ready` still false, so a partial table is never
    // returned and curl_global_init only runs once all are found.
    if (!Find(library, "curl_global_init", globalInit, error) ||
        !Find(library, "curl_easy_init", api.easyInit, error) ||
        !Find(library, "curl_easy_setopt", api.easySetopt, error) ||
        !Find(library, "curl_easy_perform", api.easyPerform, error) ||
        !Find(library, "curl_easy_getinfo", api.easyGetinfo, error) ||
        !Find(library, "curl_easy_cleanup", api.easyCleanup, error) ||
        !Find(library, "curl_slist_append", api.slistAppend, error) ||
        !Find(library, "curl_slist_free_all", api.slistFreeAll, error)) {
        return;
    }
    globalInit(CURL_GLOBAL_DEFAULT);
    loaded.ready = true;
}

}  // namespace

const CurlLibrary* LoadCurl(std::string& error) {
    static std::once_flag once;
    // Never destroyed: a tunnel's threads may still be ending their transfers while the
    // process runs its exit handlers.
    static Loaded* loaded = nullptr;
    std::call_once(once, [] {
        loaded = new Loaded;
        Load(*loaded);
    });
    error = loaded->error;
    return loaded->ready ? &loaded->api : nullptr;
}
