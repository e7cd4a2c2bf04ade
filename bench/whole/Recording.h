// A recorded session as the whole-process benchmark stores it: a gzip file whose content
// is the 20-byte magic "QORVIEW-RECORDING 1\n" followed by blocks, each one byte of kind,
// a big-endian u32 of milliseconds since the recording began, a big-endian u32 length and
// that many bytes. 'V' (first, optional) is the server's 12-byte version banner; 'S' is
// one socket read of what the server sent, from ServerInit on; 'C' is what the viewer
// sent after ClientInit.
//
// A block longer than kMaxBlock, or one cut short, ends the recording where it stands:
// the reader stops there and says so, it never fails harder.
//
// Threads: a writer may be shared by the threads of one proxy (it has its own lock); a
// reader belongs to the thread that made it.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "rfb/SessionRecorder.h"

namespace wholebench {

using recording::kMagic;
using recording::kMagicSize;
constexpr std::uint32_t kMaxBlock = recording::kMaxBlockLength;

enum BlockKind : char { kVersion = 'V', kServer = 'S', kClient = 'C' };

struct Block {
    char kind = 0;
    std::uint32_t ms = 0;
    std::string bytes;
};

struct Recording {
    std::vector<Block> blocks;
    bool truncated = false;  // the file ended inside a block or held an impossible length
    std::string error;       // set when the file could not be read at all

    // Every 'S' block's bytes, in order: the server's stream from ServerInit on.
    std::string ServerStream() const;
    // The same for 'C'.
    std::string ClientStream() const;
    // The 'V' block's banner, or "RFB 003.008\n" when there is none.
    std::string Banner() const;
};

// Reads the whole file (through the viewer's own recording reader); `error` is set when
// it cannot be opened or lacks the magic.
Recording ReadRecording(const std::string& path);

class RecordingWriter {
public:
    RecordingWriter() = default;
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    bool Open(const std::string& path);
    // Stamps the block with the time since Open. Guarded by lock_.
    bool Write(BlockKind kind, const void* data, std::size_t size);
    bool Close();

private:
    std::mutex lock_;
    gzFile file_ = nullptr;
    std::uint64_t startedMs_ = 0;
};

// The viewer's stream cut into its messages; it stops at a type it does not know or at a
// message cut short.
std::vector<std::string> ClientMessages(const std::string& clientStream);

// Writes a complete recording (used to make synthetic sessions such as the one-pixel one).
bool WriteRecording(const std::string& path, const std::vector<Block>& blocks);

}  // namespace wholebench
