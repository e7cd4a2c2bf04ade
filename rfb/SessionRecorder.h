// Saves a session's stream to a file, so that support staff can replay a user's session
// exactly (tools/replay.cpp serves such a file to a viewer). The file is gzip-compressed;
// uncompressed it is the magic line, then blocks: one kind byte, the milliseconds since
// the recording began and the length (both u32 big-endian), then the bytes.
//   'V' the server's 12-byte version banner (first, optional)
//   'S' what one socket read delivered, from ServerInit on, in the order read
//   'C' one message write of the viewer's, after ClientInit
//
// Threads: the session's GUI thread and reader thread both write to one recorder (reads
// under the session's readLock, writes under its writeLock); `mutex` keeps each block
// whole and guards the file.
#pragma once

#include <zlib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace recording {

inline constexpr char kMagic[] = "QORVIEW-RECORDING 1\n";
inline constexpr std::size_t kMagicSize = sizeof kMagic - 1;
inline constexpr std::size_t kBlockHeaderSize = 9;
// A reader refuses a longer block: no socket read or message comes near it.
inline constexpr std::uint32_t kMaxBlockLength = 64u << 20;
inline constexpr char kVersionBlock = 'V';
inline constexpr char kServerBlock = 'S';
inline constexpr char kClientBlock = 'C';

}  // namespace recording

class SessionRecorder {
public:
    // Creates (or empties) the file, readable by its owner alone, and writes the magic.
    // On failure logs one line and returns null: the session goes on unrecorded.
    static std::unique_ptr<SessionRecorder> Open(const std::string& path);
    ~SessionRecorder();
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    void VersionBanner(const char* bytes, std::size_t n) {
        Block(recording::kVersionBlock, bytes, n);
    }
    void ServerBytes(const char* bytes, std::size_t n) { Block(recording::kServerBlock, bytes, n); }
    void ClientBytes(const char* bytes, std::size_t n) { Block(recording::kClientBlock, bytes, n); }

private:
    SessionRecorder(gzFile file, std::string path);
    void Block(char kind, const char* bytes, std::size_t n);
    void Fail();

    std::mutex mutex;
    gzFile file;
    const std::string path;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Milliseconds of the last flush: a viewer that is killed loses at most a second.
    std::uint32_t flushedAt = 0;
};
