/*
 * Collects a response body as libcurl delivers it and turns a failed transfer's codes into the
 * status and detail of Browser::Fetch. Append keeps a zero byte after the data and refuses a chunk
 * that would pass the limit. ClassifyFetchFailure tries causes in a fixed order: size or time
 * limit, cancellation, unreadable response code, unreadable CONNECT code, then the HTTP code.
 */
#include "net/FetchOutcome.h"

#include <curl/curl.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/Browser.h"

FetchBody::~FetchBody() {
    std::free(data_);
}

std::size_t FetchBody::Append(const char* chunk, std::size_t size, std::size_t count) {
    // Rejects a size times count product that would wrap; returning 0 makes libcurl end the
    // transfer.
    if (count != 0 && size > SIZE_MAX / count) {
        return 0;
    }
    const std::size_t n = size * count;
    // length_ never exceeds limit_, so the subtraction cannot wrap.
    if (n > limit_ - length_) {
        overLimit_ = true;
        return 0;
    }
    // Room for the chunk and a zero byte after it; limit < INT_MAX, so no overflow.
    const std::size_t needed = length_ + n + 1;
    if (needed > capacity_) {
        // Doubles from at least 4096 bytes: a first chunk needing 5000 bytes grows 4096 to 8192.
        std::size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
        while (capacity < needed) {
            capacity *= 2;
        }
        char* grown = static_cast<char*>(std::realloc(data_, capacity));
        if (grown == nullptr) {
            return 0;
        }
        data_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(data_ + length_, chunk, n);
    length_ += n;
    data_[length_] = '\0';
    return n;
}

char* FetchBody::Copy() const {
    char* out = static_cast<char*>(std::malloc(length_ + 1));
    if (out == nullptr) {
        return nullptr;
    }
    if (length_ > 0) {
        std::memcpy(out, data_, length_);
    }
    out[length_] = '\0';
    return out;
}

FetchStatus ClassifyFetchFailure(const FetchFailure& failure) {
    const int result = failure.result;
    if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_FILESIZE_EXCEEDED ||
        (result == CURLE_WRITE_ERROR && failure.overLimit)) {
        return {Browser::kStatusLimit, result};
    }
    // Without a cancel flag an abort falls through to the code checks.
    if (result == CURLE_ABORTED_BY_CALLBACK && failure.cancellable) {
        return {Browser::kStatusCancelled, result};
    }
    if (failure.responseInfo != CURLE_OK) {
        return {-4, failure.responseInfo};
    }
    long code = failure.responseCode;
    // No HTTP response code, so the proxy's CONNECT code is used.
    if (code == 0) {
        if (failure.connectInfo != CURLE_OK) {
            return {-13, failure.connectInfo};
        }
        code = failure.connectCode;
    }
    // No HTTP exchange took place: the URL was refused or was a local file. The only
    // cause there is libcurl's, and 0 would hide it.
    if (code == 0 && (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT ||
                      failure.fileUrl)) {
        return {-12, result};
    }
    return {-12, static_cast<int>(code)};
}
