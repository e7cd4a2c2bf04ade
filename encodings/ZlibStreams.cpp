#include "encodings/ZlibStreams.h"

#include <zlib.h>

#include <climits>

namespace encodings {

struct InflateStream::State {
    z_stream z{};
};

InflateStream::InflateStream() : state_(std::make_unique<State>()) {}

InflateStream::~InflateStream() {
    if (initialised_) {
        inflateEnd(&state_->z);
    }
}

InflateStream::Result InflateStream::InflateInto(const std::uint8_t* input, std::size_t inputLength,
                                                 std::uint8_t* output, std::size_t outputSpace) {
    Result result;
    z_stream& z = state_->z;
    if (!initialised_) {
        // A stream whose initialisation failed is tried again on its next use: the failure
        // was ours (memory), not the server's.
        z = z_stream{};
        const int code = inflateInit(&z);
        if (code != Z_OK) {
            result.ok = false;
            result.initFailed = true;
            result.code = code;
            return result;
        }
        initialised_ = true;
    }
    // zlib counts in uInt; callers pass pieces far below its range, but never trust that.
    const uInt in = static_cast<uInt>(inputLength > UINT_MAX ? UINT_MAX : inputLength);
    const uInt out = static_cast<uInt>(outputSpace > UINT_MAX ? UINT_MAX : outputSpace);
    z.next_in = const_cast<Bytef*>(input);
    z.avail_in = in;
    z.next_out = output;
    z.avail_out = out;
    const int code = inflate(&z, Z_SYNC_FLUSH);
    result.code = code;
    result.consumed = in - z.avail_in;
    result.produced = out - z.avail_out;
    // The stream must not keep pointers into buffers that the caller may free or grow.
    z.next_in = nullptr;
    z.avail_in = 0;
    z.next_out = nullptr;
    z.avail_out = 0;
    result.ok = code == Z_OK || code == Z_STREAM_END || code == Z_BUF_ERROR;
    return result;
}

InflateStream::Result InflateStream::Drain(const std::uint8_t* input, std::size_t inputLength) {
    // Usually nothing comes out (the flush's empty block); a surplus is the server's fault
    // and is inflated through this and dropped.
    std::uint8_t scratch[8192];
    Result total;
    while (total.consumed < inputLength) {
        const Result r = InflateInto(input + total.consumed, inputLength - total.consumed, scratch,
                                     sizeof scratch);
        total.consumed += r.consumed;
        total.produced += r.produced;
        if (!r.ok) {
            total.ok = false;
            total.initFailed = r.initFailed;
            total.code = r.code;
            break;
        }
        if (r.consumed == 0 && r.produced == 0) {
            break;  // the stream has ended and takes nothing more
        }
    }
    return total;
}

}  // namespace encodings
