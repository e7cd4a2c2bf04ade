// What an HTTP fetch makes of a transfer, with no I/O: the body as its chunks arrive
// (bounded by the size limit) and the status and detail of a transfer that failed.
// Browser::Fetch feeds them from libcurl; tests and fuzzers feed them directly.
//
// Threads: a FetchBody belongs to the transfer that fills it.
#pragma once

#include <cstddef>

// The body of one response, grown chunk by chunk and always followed by a zero byte.
class FetchBody {
public:
    // At most `limit` bytes (below INT_MAX, so the length fits an int).
    explicit FetchBody(std::size_t limit) : limit_(limit) {}
    ~FetchBody();
    FetchBody(const FetchBody&) = delete;
    FetchBody& operator=(const FetchBody&) = delete;

    // Takes one chunk of `size` x `count` bytes; returns its length, or 0 when it would
    // pass the limit (OverLimit() then says so) or memory ran out: libcurl then ends the
    // transfer.
    std::size_t Append(const char* chunk, std::size_t size, std::size_t count);
    bool OverLimit() const { return overLimit_; }
    std::size_t Length() const { return length_; }
    std::size_t Limit() const { return limit_; }

    // A malloc'ed copy of the body and a zero byte (release with free), or null when
    // there is no memory for it.
    char* Copy() const;

private:
    char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    std::size_t limit_;
    bool overLimit_ = false;
};

// What a failed transfer left behind, as libcurl reported it (CURLcode values as ints).
struct FetchFailure {
    int result = 0;            // the transfer's own code
    bool overLimit = false;    // the body outgrew the size limit
    bool cancellable = false;  // a cancel flag was given to the transfer
    bool fileUrl = false;      // the URL was a file: URL
    int responseInfo = 0;      // reading the response code: its result and value
    long responseCode = 0;
    int connectInfo = 0;  // reading the proxy's CONNECT code: its result and value
    long connectCode = 0;
};

// The status and detail of Browser::Fetch for a failed transfer.
struct FetchStatus {
    int status;
    int detail;
};
FetchStatus ClassifyFetchFailure(const FetchFailure& failure);
