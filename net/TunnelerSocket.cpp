#include "net/TunnelerSocket.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

#include "platform/Debug.h"
#include "platform/SocketError.h"

namespace {

constexpr int kClosePollMs = 100;
// The whole of Close: the writer's last send, the close request and the end of the
// threads, whatever time-out the server asked for.
constexpr int kCloseLimitMs = 3000;
// Of which the writer's last send may take this much...
constexpr int kCloseFlushLimitMs = 1000;
// ...and the close request at least this much.
constexpr int kCloseRequestMinMs = 500;

// The objects' identity in debugger lines: the low 32 bits of their address.
unsigned long Id(const void* object) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(object) & 0xFFFFFFFFu);
}

int Tid() {
    return static_cast<int>(platform::CurrentThreadId());
}

void DebugLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DebugLine(const char* format, ...) {
    // The lines are many (several per pass and per read): skip the formatting when
    // nobody watches.
    if (!platform::DebugOutputEnabled()) {
        return;
    }
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    platform::OutputDebugString(line);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// TunnelerThread

TunnelerThread::TunnelerThread(int type, HTTPTunneler* tunneler, int interval)
    : type(type), tunneler(tunneler), interval(interval) {}

TunnelerThread::~TunnelerThread() = default;

const char* TunnelerThread::TypeName() const {
    return type == 1 ? "Reader" : "Writer";
}

int TunnelerThread::Start() {
    SetState(kRunning);
    return 0;
}

void TunnelerThread::Stop() {
    DebugLine("<<<<<<<< [%08lX] %d TunnelerThread(%s) - STOP\n", Id(this), Tid(), TypeName());
    stopRequested = true;
    SetState(kStopRequested);
}

void TunnelerThread::SetState(int s) {
    platform::CriticalSectionGuard guard(stateLock);
    DebugLine("<<<<<<<< [%08lX] %d TunnelerThread(%s) - setState( %d )\n", Id(this), Tid(),
              TypeName(), s);
    if (state != kFinished) {
        state = s;
    }
}

int TunnelerThread::GetState() {
    platform::CriticalSectionGuard guard(stateLock);
    return state;
}

void TunnelerThread::Join() {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) {
        worker.join();
    }
}

// ---------------------------------------------------------------------------------------
// TSocketWriter

TSocketWriter::TSocketWriter(HTTPTunneler* tunneler)
    : TunnelerThread(2, tunneler, kFlushIntervalMs) {}

TSocketWriter::~TSocketWriter() {
    if (worker.joinable()) {
        if (GetState() != kFinished) {
            Stop();
        }
        Join();
    }
}

int TSocketWriter::Start() {
    int result = TunnelerThread::Start();
    try {
        worker = std::thread([this] {
            Run();
            SetState(kFinished);
        });
    } catch (const std::system_error&) {
        SetState(kFinished);
        return -1;
    }
    return result;
}

void TSocketWriter::Stop() {
    TunnelerThread::Stop();
    flushEvent.Set();
}

void TSocketWriter::Run() {
    while (GetState() == kRunning) {
        flushEvent.Wait(interval);
        if (!Flush()) {
            SetState(kStopRequested);
        }
    }
    // Stopped by Close: what the session wrote before closing still goes out. A writer
    // whose send failed has nowhere to send it.
    if (StopRequested()) {
        Flush();
    }
}

int TSocketWriter::Put(const char* data, int length) {
    if (length <= 0) {
        return length < 0 ? -platform::kWsaEinval : 0;
    }
    std::unique_ptr<RawPacket> packet;
    try {
        packet = RawPacket::CopyOf(data, length);
    } catch (const std::bad_alloc&) {
        return -platform::kWsaEnobufs;
    } catch (const std::invalid_argument&) {
        return -platform::kWsaEinval;
    }
    platform::CriticalSectionGuard guard(queueLock);
    // Checked, pushed and counted under one lock: a writer that stops drains the queue
    // under this lock after its state changed, so bytes accepted here are either in that
    // last drain or refused, never accepted and then dropped. The count stays with the
    // bytes, so a drain never sees bytes it does not count or counts bytes it did not
    // take.
    if (GetState() != kRunning) {
        return -platform::kWsaEconnaborted;
    }
    queue.Push(std::move(packet));
    queued += length;
    DebugLine(">>>> [%08lX] %d TSocketWriter: %d bytes in coda\n", Id(this), Tid(),
              static_cast<int>(queued > 0x7FFFFFFF ? 0x7FFFFFFF : queued));
    if (queued >= flushThreshold) {
        DebugLine(">>>> [%08lX] %d TSocketWriter: Alza l'evento\n", Id(this), Tid());
        flushEvent.Set();
    }
    return length;
}

bool TSocketWriter::Flush() {
    std::vector<char> block;
    {
        platform::CriticalSectionGuard guard(queueLock);
        if (queue.IsEmpty()) {
            return true;
        }
        std::unique_ptr<RawPacket> packet;
        for (queue.Pop(packet); packet; queue.Pop(packet)) {
            block.insert(block.end(), packet->Data(), packet->Data() + packet->Length());
        }
        // Counting restarts with the drain, not after the send: bytes put while the
        // request runs reach the threshold on their own.
        queued = 0;
        flushEvent.Reset();
    }
    // The tunnel takes an int count; a backlog beyond that goes in several requests.
    const std::size_t kMaxRequest = 0x40000000;
    for (std::size_t sent = 0; sent < block.size();) {
        std::size_t piece = block.size() - sent < kMaxRequest ? block.size() - sent : kMaxRequest;
        int result = tunneler->Send(block.data() + sent, static_cast<int>(piece));
        if (result < 0) {
            return false;
        }
        sent += piece;
    }
    return true;
}

// ---------------------------------------------------------------------------------------
// TSocketReader

TSocketReader::TSocketReader(int readerId, HTTPTunneler* tunneler)
    : TunnelerThread(1, tunneler, kPassIntervalMs),
      ring(std::make_unique<CircBuffer>(tunneler->GetBufLen() > 0 ? tunneler->GetBufLen()
                                                                  : HTTPTunneler::kDefaultBufLen)),
      readerId(readerId) {}

TSocketReader::~TSocketReader() {
    if (worker.joinable()) {
        if (GetState() != kFinished) {
            Stop();
        }
        Join();
    }
}

int TSocketReader::Start() {
    int result = TunnelerThread::Start();
    try {
        worker = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        SetState(kFinished);
        ring->Close();
        return -1;
    }
    return result;
}

void TSocketReader::Run() {
    const int n = ring->Capacity();
    std::vector<char> block(static_cast<std::size_t>(n));
    bool need = true;
    int got = 0;
    while (GetState() == kRunning) {
        bool pass = true;
        if (need) {
            const int ask = ring->FreeSpace();
            if (ask <= 0) {
                DebugLine("<<<<<<<< [%08lX] %d TSocketReader %d: Buffer quasi pieno - non legge.\n",
                          Id(this), Tid(), readerId);
                pass = false;
            } else {
                std::memset(block.data(), 0, block.size());
                DebugLine("<<<<<<<< [%08lX] %d TSocketReader %d: ESEGUO m_tunneler->receive\n",
                          Id(this), Tid(), readerId);
                got = tunneler->Receive(block.data(), ask);
                DebugLine(
                    "<<<<<<<< [%08lX] %d TSocketReader %d: Riceve dalla rete (%d bytes su %d "
                    "richiesti )\n",
                    Id(this), Tid(), readerId, got, ask);
                if (got <= 0) {
                    DebugLine(
                        "<<<<<<<< [%08lX] %d TSocketReader %d: Error in HTTP receive (%d bytes "
                        "), %d\n",
                        Id(this), Tid(), readerId, got, tunneler->GetLastError());
                    break;
                }
                // A tunnel that answers more than it was asked for must not write past
                // the block.
                if (got > ask) {
                    got = ask;
                }
                need = false;
            }
        }
        if (pass) {
            DebugLine(
                ">>>>>>>> [%08lX] %d TSocketReader %d: Cerca di mettere %d bytes nel buffer "
                "circolare\n",
                Id(this), Tid(), readerId, got);
            try {
                ring->Put(block.data(), got);
                need = true;
                DebugLine(">>>>>>>> [%08lX] %d TSocketReader %d: Messi.\n", Id(this), Tid(),
                          readerId);
            } catch (const FIFOException& e) {
                DebugLine("%s\n", e.message);
                if (e.kind != FIFOException::kFull) {
                    tunneler->SetError(0, -1006, e.message);
                    SetState(kStopRequested);
                }
                // Ring full: the bytes stay in the block for the next pass.
            }
        }
        if (GetState() == kRunning) {
            platform::Sleep(interval);
        }
    }
    block.clear();
    SetState(kFinished);
    ring->Close();
    DebugLine("[%08lX] %d TSocketReader %d: terminated\n", Id(this), Tid(), readerId);
}

int TSocketReader::Read(char* buffer, int size, int flags) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    const bool peek = (flags & MSG_PEEK) != 0;
    int delivered = 0;
    int left = 0;
    for (;;) {
        if (GetState() != kRunning) {
            // Closed by its owner: nothing more is read. Ended by itself (the tunnel
            // failed or the server's side closed): what arrived before the end is still
            // part of the stream. A closed ring never waits; an open one is only taken
            // from while it holds bytes.
            if (!StopRequested() && ring->Fill() > 0) {
                int n = size;
                left = ring->Take(buffer, n, peek);
                delivered = n;
            }
            break;
        }
        int n = size;
        left = ring->Take(buffer, n, peek);
        if (n > 0) {
            delivered = n;
            break;
        }
        DebugLine("<<<<<<<< [%08lX] %d TSocketReader %d: Buffer circolare vuoto. Sleep\n", Id(this),
                  Tid(), readerId);
    }
    if (delivered > 0) {
        DebugLine(
            "<<<<<<<< [%08lX] %d TSocketReader %d: Prelevati %d bytes dal buffer circolare, ne "
            "restano %d\n",
            Id(this), Tid(), readerId, delivered, left);
        if (delivered == 12 && platform::DebugOutputEnabled()) {
            std::string dump;
            char piece[64];
            for (int i = 0; i < 12; ++i) {
                std::snprintf(piece, sizeof piece, "[%08lX] %d TSocketReader %d: %d", Id(this),
                              Tid(), readerId,
                              static_cast<int>(static_cast<signed char>(buffer[i])));
                dump += piece;
            }
            platform::OutputDebugString(dump + "\n");
        }
    }
    return delivered;
}

// ---------------------------------------------------------------------------------------
// TunnelerSocket

TunnelerSocket::TunnelerSocket(int readerId)
    : tunneler(std::make_unique<HTTPTunneler>()), readerId(readerId) {}

TunnelerSocket::~TunnelerSocket() {
    // Threads that still run would otherwise keep polling a session nobody reads, and
    // their destructors would wait for a long poll that the server holds open; a session
    // left open would hold the server's connection to the endpoint until it times out.
    if ((reader && reader->GetState() != TunnelerThread::kFinished) ||
        (writer && writer->GetState() != TunnelerThread::kFinished) || !tunneler->Sid().empty()) {
        CloseTunnel();
    }
    reader.reset();
    writer.reset();
    tunneler.reset();
}

int TunnelerSocket::Connect(const char* host, std::uint16_t port) {
    // Threads of an earlier session are over (Close waited for them); joining them here
    // frees the objects before new ones are made.
    reader.reset();
    writer.reset();
    if (host != nullptr && host[0] != '\0' && port != 0) {
        SetTarget(host, port);
    }
    int r = tunneler->Open();
    if (r < 0) {
        return r;
    }
    if ((threadFlags & 1) != 0) {
        reader = std::make_unique<TSocketReader>(readerId, tunneler.get());
        int started = reader->Start();
        if (started != 0) {
            reader.reset();
            tunneler->Close();
            return started;
        }
    }
    if ((threadFlags & 2) != 0) {
        writer = std::make_unique<TSocketWriter>(tunneler.get());
        int started = writer->Start();
        if (started != 0) {
            writer.reset();
            // The session is not usable half-threaded: end the reader's polling too.
            CloseTunnel();
            reader.reset();
            return started;
        }
    }
    return r;
}

void TunnelerSocket::Close() {
    CloseTunnel();
}

void TunnelerSocket::CloseTunnel() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    // Closing runs on the session's (the GUI) thread, and the server chooses the request
    // time-out: the whole close has a fixed bound of its own instead.
    const Clock::time_point deadline = start + std::chrono::milliseconds(kCloseLimitMs);
    auto finishedBy = [](TunnelerThread* thread, Clock::time_point until) {
        while (thread->GetState() != TunnelerThread::kFinished && Clock::now() < until) {
            platform::Sleep(kClosePollMs);
        }
    };
    // No long poll starts from here on.
    tunneler->StopPolling();
    // The writer goes first so that what the session wrote before closing is sent while
    // the tunnel session still exists, if the server takes it in good time.
    if (writer) {
        writer->Stop();
        finishedBy(writer.get(), start + std::chrono::milliseconds(kCloseFlushLimitMs));
    }
    // What is still in flight (a send the server sits on, the reader's long poll, a
    // close the reader began) is given up; those requests end within about a second.
    tunneler->AbortTransfers();
    if (reader) {
        reader->Stop();
    }
    // At most one close request for the session, whoever makes it, in the time left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    tunneler->CloseWithin(left > kCloseRequestMinMs ? static_cast<int>(left) : kCloseRequestMinMs);
    // The aborted requests have ended or are about to; the threads have nothing else
    // that waits.
    for (TunnelerThread* thread :
         {static_cast<TunnelerThread*>(writer.get()), static_cast<TunnelerThread*>(reader.get())}) {
        if (thread != nullptr) {
            finishedBy(thread, Clock::time_point::max());
            thread->Join();
        }
    }
}

void TunnelerSocket::ShutdownReads() {
    tunneler->StopPolling();
    if (reader) {
        if (reader->GetState() != TunnelerThread::kFinished) {
            reader->Stop();
        }
        reader->CloseRing();
    }
}

int TunnelerSocket::Send(const char* data, int length) {
    if (writer) {
        // The writer refuses bytes once it stops (it checks and queues in one step), so
        // a Send that races Close is either sent or refused.
        int result = writer->Put(data, length);
        if (result < 0) {
            platform::WSASetLastError(-result);
        }
        return result;
    }
    return tunneler->Send(data, length);
}

int TunnelerSocket::Read(char* buffer, int size, int flags) {
    if (reader) {
        DebugLine("<<<<<< [%08lX] %d TunnelerSocket %d::Read(%d)\n", Id(this), Tid(), readerId,
                  size);
        return reader->Read(buffer, size, flags);
    }
    return tunneler->Receive(buffer, size);
}

void TunnelerSocket::ClearError() {
    tunneler->ClearError();
    platform::WSASetLastError(0);
}

int TunnelerSocket::GetLastError() {
    int code = tunneler->GetLastError();
    platform::WSASetLastError(-code);
    return code;
}

std::string TunnelerSocket::GetErrorText() {
    return tunneler->GetErrorText();
}

void TunnelerSocket::SetTarget(const std::string& host, int port) {
    tunneler->SetTarget(host, port);
}

void TunnelerSocket::SetTunnelServer(const std::string& host, int port) {
    tunneler->SetServer(host, port);
}

void TunnelerSocket::SetTunnelProxy(const std::string& host, int port) {
    tunneler->SetProxy(host, port);
}

int TunnelerSocket::GetPeerName(std::string& address) {
    address = tunneler->GetTarget();
    return 0;
}

int TunnelerSocket::GetSockName(std::string& address) {
    address = "0.0.0.0";
    return 0;
}

void TunnelerSocket::SetNoEndpoint(bool flag) {
    tunneler->SetNoEndpoint(flag);
}

void TunnelerSocket::SetRer(bool flag) {
    tunneler->SetRer(flag);
}

void TunnelerSocket::SetProxyKind(int kind) {
    tunneler->SetProxyKind(kind);
}

void TunnelerSocket::SetInfo(const std::string& text) {
    tunneler->SetInfo(text);
}

void TunnelerSocket::SetSto(int value) {
    tunneler->SetSto(value);
}

void TunnelerSocket::SetThreadFlags(int mask, bool on) {
    threadFlags = on ? (threadFlags | mask) : (threadFlags & ~mask);
}

bool TunnelerSocket::ReadExact(char* buffer, int length, int* count) {
    int done = 0;
    while (done < length) {
        int r = TunnelerSocket::Read(buffer + done, length - done, 0);
        if (r <= 0) {
            break;
        }
        done += r;
    }
    if (count != nullptr) {
        *count = done;
    }
    return done >= length;
}
