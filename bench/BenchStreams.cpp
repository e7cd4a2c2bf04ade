/*
 * Stores and loads the benchmarks' recorded update streams. A registry maps each name to its
 * generator and a cache filled on demand. Stream loads a name's gzip file once, falls back to the
 * generator when loading fails, and keeps the result for later calls. RecordAll runs every
 * generator and writes Serialise's big-endian layout through zlib's gzip functions, in pieces that
 * fit zlib's int-sized counts.
 */
#include "bench/BenchStreams.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#ifndef QV_BENCH_DIR
#define QV_BENCH_DIR "bench"
#endif

namespace qvbench {
namespace {

// Compared with memcmp over exactly 8 bytes; no terminating zero is stored or expected.
constexpr char kMagic[8] = {'Q', 'V', 'S', 'T', 'R', 'E', 'A', 'M'};

struct Entry {
    StreamGenerator generate;
    std::unique_ptr<RecordedStream> stream;
};

// A function-local static, so registrations from other files' static initialisers find it already
// built, whatever order they run in.
std::map<std::string, Entry>& Registry() {
    static std::map<std::string, Entry> registry;
    return registry;
}

std::string PathOf(const std::string& directory, const std::string& name) {
    return directory + "/" + name + ".rfb.gz";
}

// Most significant byte first: 0x00000102 becomes the bytes 00 00 01 02.
void PutU32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

std::uint32_t GetU32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

std::string Serialise(const RecordedStream& stream) {
    std::string out(kMagic, sizeof kMagic);
    PutU32(out, static_cast<std::uint32_t>(stream.size()));
    for (const RecordedRect& r : stream) {
        const encodings::RectHeader& h = r.header;
        // Each 16-bit field becomes two bytes, high byte first. With the encoding's 4 bytes this
        // makes the 12-byte header, followed by the 4-byte body length.
        for (std::uint16_t v : {h.x, h.y, h.w, h.h}) {
            out.push_back(static_cast<char>(v >> 8));
            out.push_back(static_cast<char>(v & 0xFF));
        }
        PutU32(out, static_cast<std::uint32_t>(h.encoding));
        PutU32(out, static_cast<std::uint32_t>(r.body.size()));
        out += r.body;
    }
    return out;
}

// Reads exactly n bytes; false at the end of the file or on an error.
bool ReadAll(gzFile file, void* buffer, std::size_t n) {
    auto* p = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        // gzread takes an unsigned count and returns an int, so each call asks for at most 1u <<
        // 30 bytes. A short read just loops; 0 (end of file) or a negative result (error) fails.
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        const int got = gzread(file, p, piece);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool Load(const std::string& path, RecordedStream& stream) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    unsigned char head[12];
    // A wrong tag leaves ok false and count 0, so no rectangle is read.
    bool ok = ReadAll(file, head, sizeof head) && std::memcmp(head, kMagic, sizeof kMagic) == 0;
    const std::uint32_t count = ok ? GetU32(head + 8) : 0;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
        unsigned char rect[16];
        ok = ReadAll(file, rect, sizeof rect);
        if (!ok) {
            break;
        }
        RecordedRect r;
        r.header.x = static_cast<std::uint16_t>((rect[0] << 8) | rect[1]);
        r.header.y = static_cast<std::uint16_t>((rect[2] << 8) | rect[3]);
        r.header.w = static_cast<std::uint16_t>((rect[4] << 8) | rect[5]);
        r.header.h = static_cast<std::uint16_t>((rect[6] << 8) | rect[7]);
        r.header.encoding = static_cast<std::int32_t>(GetU32(rect + 8));
        const std::uint32_t length = GetU32(rect + 12);
        // Our own files, but a damaged one should fail, not exhaust memory.
        ok = length <= (256u << 20);
        if (ok) {
            r.body.resize(length);
            ok = ReadAll(file, r.body.data(), length);
        }
        // A rectangle whose body failed is still appended. When Load returns false, Stream
        // replaces the whole vector with the generator's output.
        stream.push_back(std::move(r));
    }
    gzclose(file);
    return ok;
}

}  // namespace

bool RegisterStream(const std::string& name, StreamGenerator generate) {
    // operator[] creates the entry when needed. Registering a name again replaces its generator,
    // but not a stream already cached.
    Registry()[name].generate = std::move(generate);
    return true;
}

std::string DataDirectory() {
    return std::string(QV_BENCH_DIR) + "/data";
}

const RecordedStream& Stream(const std::string& name) {
    Entry& entry = Registry().at(name);
    // Filled on first use only; later calls return the same object, so references from earlier
    // calls stay valid.
    if (!entry.stream) {
        auto stream = std::make_unique<RecordedStream>();
        const std::string path = PathOf(DataDirectory(), name);
        if (!Load(path, *stream)) {
            std::fprintf(stderr, "%s missing or unreadable: generating the stream\n", path.c_str());
            *stream = entry.generate();
        }
        entry.stream = std::move(stream);
    }
    return *entry.stream;
}

bool RecordAll(const std::string& directory) {
    for (auto& [name, entry] : Registry()) {
        const RecordedStream stream = entry.generate();
        const std::string bytes = Serialise(stream);
        const std::string path = PathOf(directory, name);
        gzFile file = gzopen(path.c_str(), "wb9");
        bool ok = file != nullptr;
        for (std::size_t at = 0; ok && at < bytes.size();) {
            const unsigned piece =
                static_cast<unsigned>(std::min<std::size_t>(bytes.size() - at, 1u << 30));
            // gzwrite returns the number of bytes it wrote, so any shorter count ends the loop
            // with ok false.
            ok = gzwrite(file, bytes.data() + at, piece) == static_cast<int>(piece);
            at += piece;
        }
        // gzclose flushes, so its failure counts as a write error. The file is also closed after a
        // failed write.
        if (file != nullptr && gzclose(file) != Z_OK) {
            ok = false;
        }
        // The first failure ends RecordAll; files already written stay as they are.
        if (!ok) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return false;
        }
        std::printf("%s: %zu rectangles, %zu bytes before gzip\n", path.c_str(), stream.size(),
                    bytes.size());
    }
    return true;
}

}  // namespace qvbench
