#include "bench/whole/Recording.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace wholebench {
namespace {

std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint32_t LoadBE32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

void StoreBE32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// gzread takes an unsigned int count, so big blocks are read in pieces.
std::size_t ReadUpTo(gzFile file, void* buffer, std::size_t n) {
    std::size_t done = 0;
    auto* p = static_cast<unsigned char*>(buffer);
    while (done < n) {
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(n - done, 1u << 30));
        const int got = gzread(file, p + done, piece);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool WriteAll(gzFile file, const void* data, std::size_t n) {
    auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
        const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 30));
        if (gzwrite(file, p, piece) != static_cast<int>(piece)) {
            return false;
        }
        p += piece;
        n -= piece;
    }
    return true;
}

bool WriteBlock(gzFile file, char kind, std::uint32_t ms, const void* data, std::size_t size) {
    unsigned char head[9];
    head[0] = static_cast<unsigned char>(kind);
    StoreBE32(head + 1, ms);
    StoreBE32(head + 5, static_cast<std::uint32_t>(size));
    return size <= kMaxBlock && WriteAll(file, head, sizeof head) && WriteAll(file, data, size);
}

std::string Joined(const std::vector<Block>& blocks, char kind) {
    std::string all;
    for (const Block& b : blocks) {
        if (b.kind == kind) {
            all += b.bytes;
        }
    }
    return all;
}

}  // namespace

std::string Recording::ServerStream() const {
    return Joined(blocks, kServer);
}

std::string Recording::ClientStream() const {
    return Joined(blocks, kClient);
}

std::string Recording::Banner() const {
    for (const Block& b : blocks) {
        if (b.kind == kVersion && b.bytes.size() == 12) {
            return b.bytes;
        }
    }
    return "RFB 003.008\n";
}

Recording ReadRecording(const std::string& path) {
    Recording r;
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        r.error = "cannot open " + path;
        return r;
    }
    char magic[kMagicSize];
    if (ReadUpTo(file, magic, kMagicSize) != kMagicSize ||
        std::memcmp(magic, kMagic, kMagicSize) != 0) {
        r.error = path + " is not a recording";
        gzclose(file);
        return r;
    }
    for (;;) {
        unsigned char head[9];
        const std::size_t got = ReadUpTo(file, head, sizeof head);
        if (got == 0) {
            break;
        }
        const std::uint32_t length = LoadBE32(head + 5);
        if (got != sizeof head || length > kMaxBlock) {
            r.truncated = true;
            break;
        }
        Block b;
        b.kind = static_cast<char>(head[0]);
        b.ms = LoadBE32(head + 1);
        b.bytes.resize(length);
        if (ReadUpTo(file, b.bytes.data(), length) != length) {
            r.truncated = true;
            break;
        }
        r.blocks.push_back(std::move(b));
    }
    gzclose(file);
    return r;
}

RecordingWriter::~RecordingWriter() {
    Close();
}

bool RecordingWriter::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    file_ = gzopen(path.c_str(), "wb9");
    startedMs_ = NowMs();
    return file_ != nullptr && WriteAll(file_, kMagic, kMagicSize);
}

bool RecordingWriter::Write(BlockKind kind, const void* data, std::size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::uint64_t ms = NowMs() - startedMs_;
    return file_ != nullptr &&
           WriteBlock(file_, kind,
                      static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX)), data,
                      size);
}

bool RecordingWriter::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ == nullptr) {
        return true;
    }
    const bool ok = gzclose(file_) == Z_OK;
    file_ = nullptr;
    return ok;
}

std::vector<std::string> ClientMessages(const std::string& clientStream) {
    std::vector<std::string> messages;
    auto* c = reinterpret_cast<const unsigned char*>(clientStream.data());
    const std::size_t end = clientStream.size();
    std::size_t at = 0;
    while (at < end) {
        std::uint64_t size = 0;
        switch (c[at]) {
            case 0:  // SetPixelFormat
                size = 20;
                break;
            case 2:  // SetEncodings
                size = at + 4 <= end
                           ? 4 + 4 * static_cast<std::uint64_t>(c[at + 2] << 8 | c[at + 3])
                           : 4;
                break;
            case 3:  // FramebufferUpdateRequest
                size = 10;
                break;
            case 4:  // KeyEvent
                size = 8;
                break;
            case 5:  // PointerEvent
                size = 6;
                break;
            case 6:  // ClientCutText
                size = at + 8 <= end ? 8 + std::uint64_t{LoadBE32(c + at + 4)} : 8;
                break;
            default:
                return messages;
        }
        if (size > end - at) {
            return messages;
        }
        messages.push_back(clientStream.substr(at, static_cast<std::size_t>(size)));
        at += static_cast<std::size_t>(size);
    }
    return messages;
}

bool WriteRecording(const std::string& path, const std::vector<Block>& blocks) {
    gzFile file = gzopen(path.c_str(), "wb9");
    if (file == nullptr) {
        return false;
    }
    bool ok = WriteAll(file, kMagic, kMagicSize);
    for (const Block& b : blocks) {
        ok = ok && WriteBlock(file, b.kind, b.ms, b.bytes.data(), b.bytes.size());
    }
    return gzclose(file) == Z_OK && ok;
}

}  // namespace wholebench
