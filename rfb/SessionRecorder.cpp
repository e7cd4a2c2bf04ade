/*
 * Writes a session recording. Open creates the gzip file with owner-only permissions and writes
 * the magic line. Block frames each piece of traffic with its kind, the elapsed milliseconds and
 * its length, and the destructor closes the file. The mutex serialises writers in Block. A failed
 * write or flush goes through Fail, which closes the file and nulls it, so later blocks are
 * dropped and the destructor does not close the file again.
 */
#include "rfb/SessionRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "log/ViewerLog.h"
#include "platform/ByteReader.h"

std::unique_ptr<SessionRecorder> SessionRecorder::Open(const std::string& path) {
    // The file holds what the user's screen showed: nobody else may read it, also when
    // an older file of that name was readable.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // errno is taken at once because the later calls can change it; it names the failure in the
    // log line.
    int error = errno;
    gzFile file = nullptr;
    if (fd >= 0) {
        // The 0600 mode given to open applies only when the file is created, so an existing file
        // is restricted here.
        if (::fchmod(fd, 0600) != 0) {
            error = errno;
        } else {
            file = gzdopen(fd, "wb");
            error = errno;
        }
        // gzdopen owns the descriptor only on success; otherwise it is closed here.
        if (file == nullptr) {
            ::close(fd);
        }
    }
    if (file == nullptr ||
        gzwrite(file, recording::kMagic, static_cast<unsigned>(recording::kMagicSize)) !=
            static_cast<int>(recording::kMagicSize)) {
        if (file != nullptr) {
            gzclose(file);
        }
        TheViewerLog().Print(0, "Cannot record the session to %s: %s\n", path.c_str(),
                             std::strerror(error != 0 ? error : EIO));
        return nullptr;
    }
    TheViewerLog().Print(1, "Recording the session to %s\n", path.c_str());
    return std::unique_ptr<SessionRecorder>(new SessionRecorder(file, path));
}

SessionRecorder::SessionRecorder(gzFile opened, std::string name)
    : file(opened), path(std::move(name)) {}

SessionRecorder::~SessionRecorder() {
    if (file != nullptr && gzclose(file) != Z_OK) {
        TheViewerLog().Print(0, "Recording to %s is incomplete: the file could not be written\n",
                             path.c_str());
    }
}

void SessionRecorder::Block(char kind, const char* bytes, std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    if (file == nullptr) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // A u32 count of milliseconds wraps after about 49.7 days. The unsigned subtraction in the
    // flush check still works across the wrap.
    const auto ms = static_cast<std::uint32_t>(elapsed.count());
    // Socket reads and messages are far below the block limit; a longer one would be
    // a stream no reader accepts, so it goes in pieces.
    do {
        // The do-while means an empty payload still writes its header. A 150 MiB block with the 64
        // MiB limit becomes three blocks of 64, 64 and 22 MiB, all with the same time.
        const std::size_t piece = std::min<std::size_t>(n, recording::kMaxBlockLength);
        std::uint8_t header[recording::kBlockHeaderSize];
        header[0] = static_cast<std::uint8_t>(kind);
        platform::StoreBE32(header + 1, ms);
        platform::StoreBE32(header + 5, static_cast<std::uint32_t>(piece));
        if (gzwrite(file, header, sizeof header) != static_cast<int>(sizeof header) ||
            (piece > 0 &&
             gzwrite(file, bytes, static_cast<unsigned>(piece)) != static_cast<int>(piece))) {
            Fail();
            return;
        }
        bytes += piece;
        n -= piece;
    } while (n > 0);
    // Flushes at most once per second of recording time, and only when a block arrives.
    if (ms - flushedAt >= 1000) {
        flushedAt = ms;
        if (gzflush(file, Z_SYNC_FLUSH) != Z_OK) {
            Fail();
        }
    }
}

// Runs with mutex held, called only from Block.
void SessionRecorder::Fail() {
    TheViewerLog().Print(0, "Recording to %s stopped: the file could not be written\n",
                         path.c_str());
    gzclose(file);
    file = nullptr;
}
