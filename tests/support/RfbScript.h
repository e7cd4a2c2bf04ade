// Scripted RFB sessions on top of the loopback test server. After ServerInit an
// `RfbServerSession` reads and records every client message (on a reader thread of its own),
// honours the client's SetPixelFormat when it encodes pixels, keeps a model of the
// framebuffer and a record of what a correct client must now show, and sends scripted
// FramebufferUpdates and other server messages - either at once or, like a real server, each
// in answer to an outstanding update request.
//
// Two ways to use it:
//   - `RfbScriptServer`: a test server whose every connection gets a session; the script runs
//     on the connection's thread after ServerInit, and the test thread can reach the session
//     through WaitForSession() (to send, wait for messages, and fetch the expected image).
//   - by hand in an `afterInit` hook: construct an `RfbServerSession` on the peer, use it, and
//     let it go before the hook returns (its destructor stops the reader).
//
// Threads: every public member of RfbServerSession may be called from any thread; `mutex_`
// guards the records and the client's format, `modelMutex_` the model, the expected image
// and the encoder state, `sendMutex_` keeps each server message whole. Draw into Model()
// only from the thread that sends (or while nothing sends). Lock order: sendMutex_, then
// modelMutex_, then mutex_.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Ppm.h"
#include "tests/support/RfbEncoders.h"
#include "tests/support/RfbFramebufferModel.h"
#include "tests/support/RfbTestServer.h"

namespace qvtest {

enum class ClientMessageType : std::uint8_t {
    kSetPixelFormat = 0,
    kSetEncodings = 2,
    kFramebufferUpdateRequest = 3,
    kKeyEvent = 4,
    kPointerEvent = 5,
    kClientCutText = 6,
    kUnknown = 255,  // a type byte we do not know; nothing after it is parsed any more
};

// One client message as received. Only the fields of its type are meaningful.
struct ClientMessage {
    ClientMessageType type = ClientMessageType::kUnknown;
    std::uint8_t typeByte = 0;
    std::size_t seq = 0;  // arrival order among all messages of the session, from 0
    std::chrono::steady_clock::time_point when;
    // The message as received; a ClientCutText's text part is cut at the recording limit.
    std::string bytes;

    RfbPixelFormat pixelFormat;                // SetPixelFormat
    std::vector<std::int32_t> encodings;       // SetEncodings
    bool incremental = false;                  // FramebufferUpdateRequest
    std::uint16_t x = 0, y = 0, w = 0, h = 0;  // request (x, y, w, h); PointerEvent (x, y)
    bool down = false;                         // KeyEvent
    std::uint32_t keysym = 0;                  // KeyEvent
    std::uint8_t buttonMask = 0;               // PointerEvent
    std::uint32_t cutLength = 0;               // ClientCutText: the length field
    std::string cutText;                       // ClientCutText: the text (up to the limit)
    bool cutTruncated = false;                 // the text was longer than the limit
};

enum class UpdateMode {
    kOnRequest,  // each update waits until a FramebufferUpdateRequest is outstanding
    kSendNow,    // updates go out at once, requests or not (they still answer any outstanding)
};

struct RfbSessionOptions {
    UpdateMode mode = UpdateMode::kOnRequest;
    // The longest SendUpdate waits for a request in kOnRequest mode.
    int requestTimeoutMs = 5000;
    // ClientCutText texts longer than this are recorded cut (and read to the end).
    std::size_t maxCutTextRecorded = 1u << 20;
    // The model's first content.
    std::uint32_t initialFill = 0x000000;
};

// What SendUpdate did, in order.
struct SentUpdate {
    std::size_t rectangles = 0;
    std::uint16_t count = 0;           // the count field sent
    std::size_t requestsAnswered = 0;  // requests outstanding when it was sent
    bool answeredRequest = false;      // requestsAnswered > 0
    bool incremental = false;          // every answered request was incremental
    std::size_t requestSeq = 0;        // `seq` of the latest answered request
    bool sendNow = false;              // sent in kSendNow mode
};

struct UpdateSendOptions {
    UpdateSendOptions() = default;
    // So that SendUpdate(rects, UpdateMode::kSendNow) reads well.
    UpdateSendOptions(UpdateMode m) : mode(m) {}  // NOLINT: implicit on purpose

    // Unset: the session's mode.
    std::optional<UpdateMode> mode;
    // Unset: the number of rectangles, or 0xFFFF when one of them is a LastRect.
    std::optional<std::uint16_t> count;
    // Unset: the session's requestTimeoutMs.
    std::optional<int> requestTimeoutMs;
};

class RfbServerSession {
public:
    // `config` is the one the server used for this connection (size and pixel format of the
    // ServerInit). Starts the reader thread at once.
    RfbServerSession(RfbPeer& peer, const RfbServerConfig& config, RfbSessionOptions options = {});
    ~RfbServerSession();
    RfbServerSession(const RfbServerSession&) = delete;
    RfbServerSession& operator=(const RfbServerSession&) = delete;

    // ---- Client messages -------------------------------------------------------------
    std::vector<ClientMessage> Messages() const;
    std::vector<ClientMessage> Messages(ClientMessageType type) const;
    // The next message of `type` not yet returned by a WaitFor* call for that type (each
    // type has its own cursor); empty when none comes in time or the client is gone.
    // For requests, an update sent also moves the cursor past every request it answered, so
    // after SendUpdate a WaitForRequest returns a request the client sent after that update
    // (that is: once the client has processed it).
    std::optional<ClientMessage> WaitForMessage(ClientMessageType type, int timeoutMs);
    // WaitForMessage(kFramebufferUpdateRequest, ...).
    std::optional<ClientMessage> WaitForRequest(int timeoutMs);
    // True once at least `count` messages of `type` have arrived (cursors untouched).
    bool WaitForMessageCount(ClientMessageType type, std::size_t count, int timeoutMs);
    std::size_t RequestCount() const;
    // Requests received since the last update was sent. As a real server merges them, one
    // update (in either mode) answers every request outstanding when it is sent.
    std::size_t OutstandingRequests() const;
    // The latest SetPixelFormat, or the server's format before any.
    RfbPixelFormat ClientFormat() const;
    // The latest SetEncodings list (empty before any).
    std::vector<std::int32_t> ClientEncodings() const;
    // The reader has stopped: the client closed, the server stopped or cut, or Stop().
    bool ClientGone() const;
    // Waits until ClientGone(); false on time-out (negative: no limit).
    bool WaitUntilGone(int timeoutMs);
    // An unknown client message type arrived; the reader no longer parses what follows.
    bool Desynchronised() const;

    // ---- Sending (false when the client is gone or, in kOnRequest mode, no request came) --
    void SetUpdateMode(UpdateMode mode);
    // The rectangles are applied to the model and the expected image in order. A client stops
    // reading rectangles at a LastRect or a NewSize: rectangles after one in the same update
    // change the model but not the expected image, and their bytes reach the client as what it
    // takes for the next messages (a stream out of step, for hostile tests only).
    bool SendUpdate(const std::vector<UpdateRect>& rects, const UpdateSendOptions& options = {});
    // Type 12: the mode byte and the title, cut or zero-padded to 64 bytes.
    bool SendViewMode(std::uint8_t mode, const std::string& title);
    bool SendBell();
    // ServerCutText; `lengthOverride` replaces the length field (the text sent stays the same).
    bool SendServerCutText(const std::string& text,
                           std::optional<std::uint32_t> lengthOverride = std::nullopt);
    // Any bytes, as they are.
    bool SendRaw(const std::string& bytes);
    std::vector<SentUpdate> SentUpdates() const;

    // ---- Model and expected image ----------------------------------------------------
    RfbFramebufferModel& Model() { return model_; }
    // A copy of the model's pixels, taken under the model lock.
    Image ModelSnapshot() const;
    // What a client that decodes everything sent so far exactly must show: the pixels sent,
    // quantised through the client's format at the time they were sent; CopyRect and new
    // size applied; kUnknownPixel where nothing has been sent since the start (the loading
    // text); after a new size, 0xCCCCCC (the client's light grey) where nothing was sent yet.
    // With `withCursor`, the last cursor shape sent is drawn at the cursor position as the
    // client draws its soft cursor.
    Image ExpectedImage(bool withCursor = true) const;
    // The whole model quantised through the client's current format (ignores what was sent).
    Image ConvertedModel() const;
    // Where the client's soft cursor is: the last PointerPos sent (clamped to the
    // framebuffer) or PointerEvent received, whichever came later; 0, 0 at the start.
    void CursorPosition(int& x, int& y) const;
    // Overrides the cursor position used by ExpectedImage.
    void SetCursorPosition(int x, int y);

    // Stops reading and sending; every later send fails. Called by the destructor.
    void Stop();

private:
    void ReaderLoop();
    // Reads exactly n bytes into `out` (appending) in short slices, so that Stop() is seen;
    // false when the client is gone or Stop() was called.
    bool ReadFully(std::size_t n, std::string& out);
    bool ReadMessage();
    void Record(ClientMessage message);
    bool SendLocked(const std::string& bytes);
    // Applies one rectangle to the model and the expected image and returns its wire form.
    std::string BuildRect(const UpdateRect& rect, const RfbPixelFormat& format);

    RfbPeer* peer_;
    const RfbServerConfig config_;
    const RfbSessionOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ClientMessage> messages_;
    std::map<ClientMessageType, std::size_t> cursors_;  // next index into messages_ per type
    std::vector<std::size_t> requestIndexes_;           // indexes of requests in messages_
    // Requests answered so far: a prefix of requestIndexes_.
    std::size_t answered_ = 0;
    std::vector<SentUpdate> sent_;
    RfbPixelFormat clientFormat_;
    std::vector<std::int32_t> clientEncodings_;
    UpdateMode mode_;
    bool gone_ = false;
    bool desync_ = false;
    bool stopping_ = false;
    int cursorX_ = 0, cursorY_ = 0;

    mutable std::mutex modelMutex_;
    RfbFramebufferModel model_;
    Image expected_;
    std::optional<RfbCursorShape> cursor_;  // colours already as the client shows them
    EncoderState encoderState_;

    std::mutex sendMutex_;
    std::thread reader_;
};

using RfbScript = std::function<void(RfbServerSession&)>;

// A test server whose connections are scripted sessions. The config's `afterInit` is
// replaced by the script, and its `holdMs` is kept after the script returns: the session goes
// on recording until the client closes, Stop(), or holdMs (>= 0) since the script ended.
class RfbScriptServer {
public:
    // `port` as for RfbTestServer (0 picks a free one).
    explicit RfbScriptServer(RfbServerConfig config, RfbScript script = {},
                             RfbSessionOptions options = {}, std::uint16_t port = 0);
    ~RfbScriptServer();
    RfbScriptServer(const RfbScriptServer&) = delete;
    RfbScriptServer& operator=(const RfbScriptServer&) = delete;

    std::uint16_t Port() const { return server_->Port(); }
    RfbTestServer& Server() { return *server_; }
    // The session of connection `index` (from 0) once its ServerInit is out; null on time-out.
    // It stays usable (records, expected image) after the connection ended.
    std::shared_ptr<RfbServerSession> WaitForSession(std::size_t index, int timeoutMs);
    // Stops the server and every session. Idempotent.
    void Stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::unique_ptr<RfbTestServer> server_;
};

}  // namespace qvtest
