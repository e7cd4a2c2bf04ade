/*
 * Reads a gzip-compressed session recording as a stream of blocks. Open checks the magic, and then
 * each Next reads one fixed-size header followed by that block's bytes, until a clean end or a
 * problem. The first problem stays in problem, so every later Next returns false without reading.
 * The gzFile is closed only by the destructor, even when Open fails on the magic.
 */
#include "tools/Recording.h"

#include <cerrno>
#include <cstring>

#include "platform/ByteReader.h"

namespace recording {

Reader::~Reader() {
    if (file != nullptr) {
        gzclose(file);
    }
}

bool Reader::Open(const std::string& path) {
    file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        // errno may be zero when gzopen fails, so the message then reports ENOENT.
        problem = path + ": " + std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    char magic[kMagicSize];
    if (gzread(file, magic, sizeof magic) != static_cast<int>(sizeof magic) ||
        std::memcmp(magic, kMagic, kMagicSize) != 0) {
        problem = path + ": not a session recording";
        return false;
    }
    return true;
}

bool Reader::Next(Block& block) {
    if (file == nullptr || !problem.empty()) {
        return false;
    }
    std::uint8_t header[kBlockHeaderSize];
    const int got = gzread(file, header, sizeof header);
    // Reading zero bytes at end of file, between blocks, is the only clean end; a partial header
    // counts as truncation.
    if (got == 0 && gzeof(file)) {
        return false;  // the clean end
    }
    if (got != static_cast<int>(sizeof header)) {
        problem = "the recording is cut short inside a block header";
        return false;
    }
    const char kind = static_cast<char>(header[0]);
    if (kind != kVersionBlock && kind != kServerBlock && kind != kClientBlock) {
        problem = "the recording holds an unknown block kind";
        return false;
    }
    // Header layout: the kind is in byte 0, milliseconds in bytes 1 to 4 and the length in bytes 5
    // to 8, big-endian. The length is checked before resize, so a bad file cannot force a large
    // allocation.
    const std::uint32_t length = platform::LoadBE32(header + 5);
    if (length > kMaxBlockLength) {
        problem =
            "the recording holds a block of " + std::to_string(length) + " bytes, over the limit";
        return false;
    }
    block.kind = kind;
    block.ms = platform::LoadBE32(header + 1);
    block.bytes.resize(length);
    return length == 0 || ReadFully(&block.bytes[0], length, "a block");
}

bool Reader::ReadFully(void* out, std::size_t n, const char* what) {
    const int got = gzread(file, out, static_cast<unsigned>(n));
    if (got == static_cast<int>(n)) {
        return true;
    }
    if (got < 0) {
        int code = 0;
        const char* text = gzerror(file, &code);
        problem = std::string("the recording is corrupt: ") + (text != nullptr ? text : "");
    } else {
        problem = std::string("the recording is cut short inside ") + what;
    }
    return false;
}

}  // namespace recording
