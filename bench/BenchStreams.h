// Recorded update streams for the decoder benchmarks: the rectangles a server sent for
// a 1920 x 1080 desktop, with their bodies, in the order sent (the zlib-based encodings
// carry stream state from one rectangle to the next, so order matters).
//
// Streams are stored gzip-compressed in bench/data/<name>.rfb.gz, so every run decodes
// the same bytes. Each benchmark file registers a generator per stream (the test
// server's encoders); a stream whose file is missing is generated instead, and
// `qorview-bench --record` writes every file anew.
//
// File layout (after gzip): "QVSTREAM", a 4-byte big-endian count, then per rectangle
// its 12-byte header as on the wire, a 4-byte big-endian body length and the body.
//
// Threads: benchmarks run on one thread; the registry is filled during static
// initialisation and read afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "encodings/Decoder.h"

namespace qvbench {

struct RecordedRect {
    encodings::RectHeader header;
    std::string body;
};
using RecordedStream = std::vector<RecordedRect>;
using StreamGenerator = std::function<RecordedStream()>;

// Makes `name` known to --record and to Stream(). Returns true (for static initialisers).
bool RegisterStream(const std::string& name, StreamGenerator generate);

// The stream `name`, loaded once from its file (or generated when the file is missing or
// unreadable; a line on stderr says so). Throws std::out_of_range for an unknown name.
const RecordedStream& Stream(const std::string& name);

// Writes every registered stream's file into `directory`; returns false on an error.
bool RecordAll(const std::string& directory);

// The directory the stored streams are read from.
std::string DataDirectory();

}  // namespace qvbench
