// The persistent inflate streams of the Zlib and ZlibHex decoders, and the object that
// owns them with their work buffers (held by each of those decoder objects).
//
// A server compresses each kind of data into one continuous stream for the whole
// connection, so a stream is created on its first use and then kept (never reset, never
// ended) until the session goes. A stream that met corrupt data stays broken: zlib
// refuses it from then on, which is the server's fault and is only reported.
//
// Threads: the session's reader thread alone (or one fuzz/test thread); no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace encodings {

class InflateStream {
public:
    InflateStream();
    ~InflateStream();
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    struct Result {
        bool ok = true;  // false: initialisation or inflation failed
        bool initFailed = false;
        int code = 0;  // zlib's result (of inflateInit when initFailed)
        std::size_t consumed = 0;
        std::size_t produced = 0;
    };

    // One inflate with Z_SYNC_FLUSH from `input` into `output`, initialising the stream
    // first if this is its first use. A call that can make no progress (Z_BUF_ERROR) is
    // not a failure; negative codes and a request for a preset dictionary are.
    Result InflateInto(const std::uint8_t* input, std::size_t inputLength, std::uint8_t* output,
                       std::size_t outputSpace);

    // Feeds every byte of `input` to the stream, throwing away what it inflates to, so
    // the data that follows what a rectangle or tile needed (the end of the server's
    // flush, or a surplus) still reaches the stream and it stays in step with the
    // server's. Stops early only at the end of the stream or on a failure.
    Result Drain(const std::uint8_t* input, std::size_t inputLength);

    bool Initialised() const { return initialised_; }

private:
    struct State;
    std::unique_ptr<State> state_;
    bool initialised_ = false;
};

// Everything a zlib-family decoder keeps per connection; each of the session's Zlib
// and ZlibHex decoder objects holds one.
struct ZlibStreams {
    InflateStream zlib;      // Zlib rectangles
    InflateStream rawTile;   // ZlibHex tiles with bit 32
    InflateStream tileBody;  // ZlibHex tiles with bit 64

    // Work buffers, grown and never shrunk; bounded by the decoders' piece sizes.
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;

    // Colours of every 8- or 16-bit pixel for the format last decoded (rebuilt when the
    // format changes), so rows convert with one indexed load per pixel.
    std::vector<std::uint32_t> colourTable;
    std::uint8_t colourTableFormat[17] = {};
};

}  // namespace encodings
