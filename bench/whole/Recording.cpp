/*
 * Writes and reads gzip-compressed session recordings and splits the viewer's byte stream into its
 * messages. RecordingWriter stamps each block with milliseconds since Open and serialises writes
 * under its mutex, so several threads can append to one file. WriteRecording writes a prepared
 * block list with the same framing and keeps each block's own stamp. ReadRecording leaves parsing
 * to recording::Reader and copies its blocks, and ServerStream, ClientStream and Banner then
 * rebuild per-kind views of the result.
 */
#include "bench/whole/Recording.h"

#include "platform/ByteReader.h"
#include "tools/Recording.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace wholebench {
namespace {

// A steady clock, so stamps never jump with wall-clock changes; only differences between two calls
// mean anything.
std::uint64_t NowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// Most significant byte first: 0x01020304 is stored as 01 02 03 04.
void StoreBE32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// gzwrite takes an unsigned length and returns an int, so pieces are capped at 2^30 bytes to keep
// the returned count exact; 3 GiB goes out as three pieces.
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
    // Header: kind byte, then the u32 stamp, then the u32 length, 9 bytes in all.
    unsigned char head[9];
    head[0] = static_cast<unsigned char>(kind);
    StoreBE32(head + 1, ms);
    StoreBE32(head + 5, static_cast<std::uint32_t>(size));
    // The length check runs first, so an oversized block writes nothing, header included.
    return size <= kMaxBlock && WriteAll(file, head, sizeof head) && WriteAll(file, data, size);
}

// Concatenates the bytes of every block of one kind in file order; block boundaries and stamps are
// dropped.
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
        // Only a 12-byte 'V' block counts; any other 'V' block is skipped.
        if (b.kind == kVersion && b.bytes.size() == 12) {
            return b.bytes;
        }
    }
    return "RFB 003.008\n";
}

Recording ReadRecording(const std::string& path) {
    Recording r;
    recording::Reader reader;
    if (!reader.Open(path)) {
        // The error is prefixed with the path and blocks stays empty.
        r.error = path + ": " + reader.Problem();
        return r;
    }
    recording::Block b;
    while (reader.Next(b)) {
        // The bytes are moved out, and the moved-from b is handed back to Next.
        r.blocks.push_back(Block{b.kind, b.ms, std::move(b.bytes)});
    }
    // The reader stops at the first bad block, so a problem after a good open marks the recording
    // truncated while keeping every block read before it.
    r.truncated = !reader.Problem().empty();
    return r;
}

// Closing here finishes the gzip stream even when the owner never called Close; the result is
// ignored.
RecordingWriter::~RecordingWriter() {
    Close();
}

bool RecordingWriter::Open(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    // "wb9" opens for writing at the highest compression; the start time is taken even when the
    // open fails.
    file_ = gzopen(path.c_str(), "wb9");
    startedMs_ = NowMs();
    return file_ != nullptr && WriteAll(file_, kMagic, kMagicSize);
}

bool RecordingWriter::Write(BlockKind kind, const void* data, std::size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    // The elapsed time saturates at UINT32_MAX (about 49.7 days of milliseconds) instead of
    // wrapping.
    const std::uint64_t ms = NowMs() - startedMs_;
    // Before Open succeeds or after Close, Write returns false and writes nothing.
    return file_ != nullptr &&
           WriteBlock(file_, kind,
                      static_cast<std::uint32_t>(std::min<std::uint64_t>(ms, UINT32_MAX)), data,
                      size);
}

bool RecordingWriter::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    // Close can be called again, as the destructor does; the later call returns true.
    if (file_ == nullptr) {
        return true;
    }
    const bool ok = gzclose(file_) == Z_OK;
    // Cleared even when gzclose fails, so the handle is never closed twice.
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
        // Sizes include the type byte: a SetEncodings with count 3 in bytes 2..3 is 4 + 4*3 = 16
        // bytes.
        switch (c[at]) {
            case 0:  // SetPixelFormat
                size = 20;
                break;
            case 2:  // SetEncodings
                // A header shorter than 4 bytes gives size 4, which the length check below
                // rejects.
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
                // The cut-text length is in bytes 4..7; it is widened to 64 bits so that 8 plus
                // the largest u32 cannot overflow.
                size = at + 8 <= end ? 8 + std::uint64_t{platform::LoadBE32(c + at + 4)} : 8;
                break;
            default:
                return messages;
        }
        // Written as size > end - at so nothing can overflow; at < end keeps the subtraction
        // valid.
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
        // After the first failure, short-circuiting skips the remaining blocks, but the file is
        // still closed.
        ok = ok && WriteBlock(file, b.kind, b.ms, b.bytes.data(), b.bytes.size());
    }
    // gzclose is evaluated first, so it runs even when a write has already failed.
    return gzclose(file) == Z_OK && ok;
}

}  // namespace wholebench
