#include "net/Browser.h"

#include <curl/curl.h>
#include <errno.h>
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
#include "net/CurlLibrary.h"
#include "net/FetchOutcome.h"
#include "net/FormatText.h"

namespace {

// libcurl, or null after saying why it is missing: once on standard error, since a
// fetch may have no logger, and on each fetch's log.
const CurlLibrary* Curl(Browser& browser) {
    std::string error;
    const CurlLibrary* curl = LoadCurl(error);
    if (curl == nullptr) {
        static std::once_flag told;
        std::call_once(told, [&] {
            std::fprintf(stderr, "%s: HTTP transfers are not available: %s\n",
                         program_invocation_short_name, error.c_str());
        });
        browser.Log("libcurl could not be loaded: %s", error.c_str());
    }
    return curl;
}

std::size_t Append(char* chunk, std::size_t size, std::size_t count, void* target) {
    return static_cast<FetchBody*>(target)->Append(chunk, size, count);
}

// Ends the transfer once the caller's cancel flag is up. libcurl calls it often while
// data flows and about once a second while it waits.
int CancelCheck(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

bool IsFileUrl(const std::string& url) {
    return url.size() >= 5 && strncasecmp(url.c_str(), "file:", 5) == 0;
}

}  // namespace

Browser::Browser() = default;

Browser::~Browser() = default;

// One transfer's handle, its header list and its body; cleaned up on every path out of
// Fetch.
struct Browser::Transfer {
    Transfer(const CurlLibrary& library, std::size_t limit) : api(library), body(limit) {}
    ~Transfer() {
        if (curl != nullptr) {
            api.easyCleanup(curl);
        }
        api.slistFreeAll(headers);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    const CurlLibrary& api;
    CURL* curl = api.easyInit();
    curl_slist* headers = nullptr;
    FetchBody body;
};

char* Browser::Fetch(int* length) {
    status_ = 0;
    detail_ = 0;
    if (length != nullptr) {
        *length = 0;
    }
    const CurlLibrary* api = Curl(*this);
    if (api == nullptr) {
        return nullptr;
    }
    // The body may never reach INT_MAX: its length goes out as an int.
    const std::size_t hardLimit = static_cast<std::size_t>(INT_MAX) - 1;
    Transfer transfer(*api, sizeLimit_ > 0 && static_cast<std::size_t>(sizeLimit_) < hardLimit
                                ? static_cast<std::size_t>(sizeLimit_)
                                : hardLimit);
    if (transfer.curl == nullptr) {
        return nullptr;
    }
    if (!SetRequestOptions(transfer) || !SetSafetyOptions(transfer) || !SetProxyOptions(transfer) ||
        !SetPostOptions(transfer) || !SetCancelOptions(transfer)) {
        return nullptr;
    }

    const CURLcode result = api->easyPerform(transfer.curl);
    if (result == CURLE_OK) {
        char* out = transfer.body.Copy();
        if (out == nullptr) {
            status_ = -14;
            return nullptr;
        }
        if (length != nullptr) {
            *length = static_cast<int>(transfer.body.Length());
        }
        return out;
    }
    FetchFailure failure;
    failure.result = static_cast<int>(result);
    failure.overLimit = transfer.body.OverLimit();
    failure.cancellable = cancel_ != nullptr;
    failure.fileUrl = IsFileUrl(url_);
    failure.responseInfo = static_cast<int>(
        api->easyGetinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &failure.responseCode));
    failure.connectInfo = static_cast<int>(
        api->easyGetinfo(transfer.curl, CURLINFO_HTTP_CONNECTCODE, &failure.connectCode));
    const FetchStatus outcome = ClassifyFetchFailure(failure);
    status_ = outcome.status;
    detail_ = outcome.detail;
    return nullptr;
}

bool Browser::Set(int code, int status) {
    if (code != CURLE_OK) {
        status_ = status;
        detail_ = code;
        return false;
    }
    return true;
}

bool Browser::SetRequestOptions(Transfer& transfer) {
    CURL* curl = transfer.curl;
    return Set(transfer.api.easySetopt(curl, CURLOPT_URL, url_.c_str()), -1) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_WRITEFUNCTION, &Append), -2) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_WRITEDATA, &transfer.body), -3) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_FAILONERROR, 1L), -5) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L), -15);
}

bool Browser::SetSafetyOptions(Transfer& transfer) {
    CURL* curl = transfer.curl;
    const std::size_t limit = transfer.body.Limit();
    // Callers run on worker threads: libcurl must not use signals for its time-outs.
    // A redirect to file:, dict: or the like would read local files or talk to other
    // services on the server's say-so, so only the two web schemes are allowed there;
    // the first URL may also be a local file when the caller says it is the user's own.
    const char* schemes = fileUrlAllowed_ ? "http,https,file" : "http,https";
    if (!Set(transfer.api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L), kStatusSafety) ||
        !Set(transfer.api.easySetopt(curl, CURLOPT_PROTOCOLS_STR, schemes), kStatusSafety) ||
        !Set(transfer.api.easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
             kStatusSafety) ||
        !Set(transfer.api.easySetopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects), kStatusSafety) ||
        !Set(transfer.api.easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                                     static_cast<curl_off_t>(limit)),
             kStatusSafety)) {
        return false;
    }
    if (timeoutMs_ <= 0) {
        return true;
    }
    return Set(transfer.api.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs_)),
               kStatusSafety) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                                       static_cast<long>(timeoutMs_)),
               kStatusSafety);
}

bool Browser::SetProxyOptions(Transfer& transfer) {
    CURL* curl = transfer.curl;
    if (proxyKind_ != 3 || proxy_.empty()) {
        // No proxy means none: without this libcurl would take one from http_proxy.
        return Set(transfer.api.easySetopt(curl, CURLOPT_PROXY, ""), -6);
    }
    if (!Set(transfer.api.easySetopt(curl, CURLOPT_PROXY, proxy_.c_str()), -6)) {
        return false;
    }
    if (proxyUser_.empty() || proxyPassword_.empty()) {
        return true;
    }
    // Separate options rather than one "user:password" text, so that a colon in the user
    // name cannot move into the password.
    return Set(transfer.api.easySetopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY)),
               -7) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_PROXYUSERNAME, proxyUser_.c_str()), -8) &&
           Set(transfer.api.easySetopt(curl, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str()), -8);
}

bool Browser::SetPostOptions(Transfer& transfer) {
    if (method_ != 0) {
        return true;
    }
    CURL* curl = transfer.curl;
    const long size = postSize_ != nullptr ? *postSize_ : 0;
    if (!Set(transfer.api.easySetopt(curl, CURLOPT_POST, 1L), -9)) {
        return false;
    }
    // With no data libcurl would read the body from standard input.
    if (postData_ == nullptr && size > 0) {
        return Set(CURLE_BAD_FUNCTION_ARGUMENT, -10);
    }
    if (!Set(transfer.api.easySetopt(curl, CURLOPT_POSTFIELDS,
                                     postData_ != nullptr ? postData_ : ""),
             -10)) {
        return false;
    }
    // A negative size would make libcurl measure the bytes as a C string.
    if (size < 0) {
        return Set(CURLE_BAD_FUNCTION_ARGUMENT, -11);
    }
    if (!Set(transfer.api.easySetopt(curl, CURLOPT_POSTFIELDSIZE, size), -11)) {
        return false;
    }
    // libcurl would otherwise hold every body over 1 KB for up to a second waiting for a
    // "100 Continue" that proxies often do not send.
    transfer.headers = transfer.api.slistAppend(nullptr, "Expect:");
    if (transfer.headers == nullptr) {
        return Set(CURLE_OUT_OF_MEMORY, kStatusSafety);
    }
    return Set(transfer.api.easySetopt(curl, CURLOPT_HTTPHEADER, transfer.headers), kStatusSafety);
}

bool Browser::SetCancelOptions(Transfer& transfer) {
    if (cancel_ == nullptr) {
        return true;
    }
    CURL* curl = transfer.curl;
    if (!Set(transfer.api.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &CancelCheck),
             kStatusSafety) ||
        !Set(transfer.api.easySetopt(curl, CURLOPT_XFERINFODATA, cancel_), kStatusSafety) ||
        !Set(transfer.api.easySetopt(curl, CURLOPT_NOPROGRESS, 0L), kStatusSafety)) {
        return false;
    }
    return !cancel_->load() || Set(CURLE_ABORTED_BY_CALLBACK, kStatusCancelled);
}

void Browser::Log(const char* format, ...) {
    if (logger_ == nullptr || *logger_ == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string text;
    const bool formatted = VFormatText(text, format, args);
    va_end(args);
    if (!formatted) {
        return;
    }
    // Eight hexadecimal digits name the object, as in the logs of 32-bit builds.
    const unsigned long id = static_cast<unsigned long>(
        reinterpret_cast<std::uintptr_t>(static_cast<const void*>(this)) & 0xFFFFFFFFu);
    (*logger_)->Info("[browser][%08lX] %s", id, text.c_str());
}
