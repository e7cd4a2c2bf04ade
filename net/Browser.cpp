#include "net/Browser.h"

#include <curl/curl.h>
#include <strings.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "log/logger.h"

namespace {

// libcurl's global state is not safe to set up from two threads at once.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The body as it arrives. `limit` is the most it may hold; a chunk that would pass it
// ends the transfer and sets `overLimit`, so the caller can tell a refused body from a
// failed allocation.
struct Body {
    char* data = nullptr;
    std::size_t length = 0;
    std::size_t capacity = 0;
    std::size_t limit = 0;
    bool overLimit = false;

    ~Body() { std::free(data); }
};

std::size_t Append(char* chunk, std::size_t size, std::size_t count, void* target) {
    Body* body = static_cast<Body*>(target);
    if (count != 0 && size > SIZE_MAX / count) {
        return 0;
    }
    const std::size_t n = size * count;
    if (n > body->limit - body->length) {
        body->overLimit = true;
        return 0;
    }
    // Room for the chunk and a zero byte after it; limit < INT_MAX, so no overflow.
    const std::size_t needed = body->length + n + 1;
    if (needed > body->capacity) {
        std::size_t capacity = body->capacity < 4096 ? 4096 : body->capacity;
        while (capacity < needed) {
            capacity *= 2;
        }
        char* grown = static_cast<char*>(std::realloc(body->data, capacity));
        if (grown == nullptr) {
            return 0;
        }
        body->data = grown;
        body->capacity = capacity;
    }
    std::memcpy(body->data + body->length, chunk, n);
    body->length += n;
    body->data[body->length] = '\0';
    return n;
}

// Ends the transfer once the caller's cancel flag is up. libcurl calls it often while
// data flows and about once a second while it waits.
int CancelCheck(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

bool IsFileUrl(const std::string& url) {
    return url.size() >= 5 && strncasecmp(url.c_str(), "file:", 5) == 0;
}

// Cleans the handle up on every path out of Fetch.
struct EasyHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~EasyHandle() {
        if (curl != nullptr) {
            curl_easy_cleanup(curl);
        }
        curl_slist_free_all(headers);
    }
};

}  // namespace

Browser::Browser() = default;

Browser::~Browser() = default;

char* Browser::Fetch(int* length) {
    status_ = 0;
    detail_ = 0;
    if (length != nullptr) {
        *length = 0;
    }
    InitCurlOnce();
    EasyHandle handle;
    CURL* curl = handle.curl;
    if (curl == nullptr) {
        return nullptr;
    }
    auto set = [this](CURLcode code, int status) {
        if (code != CURLE_OK) {
            status_ = status;
            detail_ = static_cast<int>(code);
            return false;
        }
        return true;
    };

    // The body may never reach INT_MAX: its length goes out as an int.
    Body body;
    const std::size_t hardLimit = static_cast<std::size_t>(INT_MAX) - 1;
    body.limit = sizeLimit_ > 0 && static_cast<std::size_t>(sizeLimit_) < hardLimit
                     ? static_cast<std::size_t>(sizeLimit_)
                     : hardLimit;

    if (!set(curl_easy_setopt(curl, CURLOPT_URL, url_.c_str()), -1) ||
        !set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append), -2) ||
        !set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body), -3) ||
        !set(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L), -5) ||
        !set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L), -15)) {
        return nullptr;
    }

    // Callers run on worker threads: libcurl must not use signals for its time-outs.
    // A redirect to file:, dict: or the like would read local files or talk to other
    // services on the server's say-so, so only the two web schemes are allowed there;
    // the first URL may also be a local file when the caller says it is the user's own.
    const char* schemes = fileUrlAllowed_ ? "http,https,file" : "http,https";
    if (!set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L), kStatusSafety) ||
        !set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, schemes), kStatusSafety) ||
        !set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), kStatusSafety) ||
        !set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects), kStatusSafety) ||
        !set(curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body.limit)),
             kStatusSafety)) {
        return nullptr;
    }
    if (timeoutMs_ > 0) {
        if (!set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_)),
                 kStatusSafety) ||
            !set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs_)),
                 kStatusSafety)) {
            return nullptr;
        }
    }

    if (proxyKind_ == 3 && !proxy_.empty()) {
        if (!set(curl_easy_setopt(curl, CURLOPT_PROXY, proxy_.c_str()), -6)) {
            return nullptr;
        }
        if (!proxyUser_.empty() && !proxyPassword_.empty()) {
            // Separate options rather than one "user:password" text, so that a colon in
            // the user name cannot move into the password.
            if (!set(curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)),
                     -7) ||
                !set(curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser_.c_str()), -8) ||
                !set(curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str()), -8)) {
                return nullptr;
            }
        }
    } else if (!set(curl_easy_setopt(curl, CURLOPT_PROXY, ""), -6)) {
        // No proxy means none: without this libcurl would take one from http_proxy.
        return nullptr;
    }

    if (method_ == 0) {
        const long size = postSize_ != nullptr ? *postSize_ : 0;
        if (!set(curl_easy_setopt(curl, CURLOPT_POST, 1L), -9)) {
            return nullptr;
        }
        // With no data libcurl would read the body from standard input.
        if (postData_ == nullptr && size > 0) {
            set(CURLE_BAD_FUNCTION_ARGUMENT, -10);
            return nullptr;
        }
        if (!set(curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postData_ != nullptr ? postData_ : ""),
                 -10)) {
            return nullptr;
        }
        // A negative size would make libcurl measure the bytes as a C string.
        if (size < 0) {
            set(CURLE_BAD_FUNCTION_ARGUMENT, -11);
            return nullptr;
        }
        if (!set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, size), -11)) {
            return nullptr;
        }
        // libcurl would otherwise hold every body over 1 KB for up to a second waiting
        // for a "100 Continue" that proxies often do not send.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        if (headers == nullptr) {
            set(CURLE_OUT_OF_MEMORY, kStatusSafety);
            return nullptr;
        }
        handle.headers = headers;
        if (!set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers), kStatusSafety)) {
            return nullptr;
        }
    }

    if (cancel_ != nullptr) {
        if (!set(curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CancelCheck), kStatusSafety) ||
            !set(curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancel_), kStatusSafety) ||
            !set(curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L), kStatusSafety)) {
            return nullptr;
        }
        if (cancel_->load()) {
            set(CURLE_ABORTED_BY_CALLBACK, kStatusCancelled);
            return nullptr;
        }
    }

    const CURLcode result = curl_easy_perform(curl);
    if (result == CURLE_OK) {
        char* out = static_cast<char*>(std::malloc(body.length + 1));
        if (out == nullptr) {
            status_ = -14;
            return nullptr;
        }
        if (body.length > 0) {
            std::memcpy(out, body.data, body.length);
        }
        out[body.length] = '\0';
        if (length != nullptr) {
            *length = static_cast<int>(body.length);
        }
        return out;
    }

    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_FILESIZE_EXCEEDED ||
        (result == CURLE_WRITE_ERROR && body.overLimit)) {
        status_ = kStatusLimit;
        detail_ = static_cast<int>(result);
        return nullptr;
    }
    if (result == CURLE_ABORTED_BY_CALLBACK && cancel_ != nullptr) {
        status_ = kStatusCancelled;
        detail_ = static_cast<int>(result);
        return nullptr;
    }
    long code = 0;
    CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (info != CURLE_OK) {
        status_ = -4;
        detail_ = static_cast<int>(info);
        return nullptr;
    }
    if (code == 0) {
        info = curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &code);
        if (info != CURLE_OK) {
            status_ = -13;
            detail_ = static_cast<int>(info);
            return nullptr;
        }
    }
    status_ = -12;
    detail_ = static_cast<int>(code);
    // No HTTP exchange took place: the URL was refused or was a local file. The only
    // cause there is libcurl's, and 0 would hide it.
    if (code == 0 && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT ||
                      IsFileUrl(url_))) {
        detail_ = static_cast<int>(result);
    }
    return nullptr;
}

void Browser::Log(const char* format, ...) {
    if (logger_ == nullptr || *logger_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed < 0) {
        va_end(args);
        return;
    }
    std::vector<char> text(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    // Eight hexadecimal digits name the object, as in the logs of 32-bit builds.
    const unsigned long id = static_cast<unsigned long>(
        reinterpret_cast<std::uintptr_t>(static_cast<const void*>(this)) & 0xFFFFFFFFu);
    (*logger_)->Info("[browser][%08lX] %s", id, text.data());
}
