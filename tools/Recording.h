// Reads a session recording (the format is in rfb/SessionRecorder.h) block by block, for
// the replay tool and the benchmarks. The file is never trusted: a block longer than the
// format allows, an unknown kind, a truncated or corrupt file all end the recording with
// a reason, never a crash or a huge allocation.
//
// Threads: one thread per reader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>

#include "rfb/SessionRecorder.h"

namespace recording {

struct Block {
    char kind = 0;
    std::uint32_t ms = 0;  // since the recording began
    std::string bytes;
};

class Reader {
public:
    Reader() = default;
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Opens the file and checks the magic; false with Problem() set when it is no
    // recording.
    bool Open(const std::string& path);
    // The next block; false at the end of the recording. Problem() is then empty for a
    // clean end and says what was wrong otherwise (what came before stays valid).
    bool Next(Block& block);
    const std::string& Problem() const { return problem; }

private:
    // Reads exactly n bytes; false (problem set) on a short or failed read.
    bool ReadFully(void* out, std::size_t n, const char* what);

    gzFile file = nullptr;
    std::string problem;
};

}  // namespace recording
