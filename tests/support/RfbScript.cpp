/*
 * Runs a scripted RFB server session. The constructor starts a reader thread that parses each
 * client message from the peer and records it under mutex_, waking waiters on changed_. Script or
 * test threads send updates and other server messages under sendMutex_. SendUpdate first settles
 * which outstanding FramebufferUpdateRequests it answers, waiting for one in kOnRequest mode. It
 * then builds each rectangle through BuildRect under modelMutex_, which changes the model, the
 * expected client image and the cursor shape together. RfbScriptServer installs an afterInit hook
 * so that each connection creates a session, publishes it by connection index, runs the script and
 * keeps recording until the client leaves or the hold time runs out.
 */
#include "tests/support/RfbScript.h"

#include <algorithm>
#include <exception>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// One read of the peer waits at most this long, so that Stop() is seen quickly.
constexpr int kReadSliceMs = 100;
// The most one read asks for (a long cut text is read in pieces).
constexpr std::size_t kReadChunk = 64 * 1024;
// The colour a client clears its image to on a new framebuffer size.
constexpr std::uint32_t kClientBlank = 0xCCCCCC;

// Big-endian 16-bit read at `at`; the caller must have read at least at + 2 bytes (0x01 0x02 gives
// 258).
std::uint16_t GetU16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(s[at]) << 8) |
                                      static_cast<std::uint8_t>(s[at + 1]));
}

// Big-endian 32-bit read at `at`; needs at + 4 bytes in `s`.
std::uint32_t GetU32(const std::string& s, std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(s[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(s[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(s[at + 2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(s[at + 3])};
}

// A negative wait becomes zero, so wait_for checks its predicate once and returns at once.
std::chrono::milliseconds Ms(int ms) {
    return std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

}  // namespace

RfbServerSession::RfbServerSession(RfbPeer& peer, const RfbServerConfig& config,
                                   RfbSessionOptions options)
    : peer_(&peer),
      config_(config),
      options_(options),
      clientFormat_(RfbPixelFormat::FromBytes(config.pixelFormat)),
      mode_(options.mode),
      model_(config.width, config.height, options.initialFill),
      expected_(config.width, config.height, kUnknownPixel) {
    // reader_ is declared last, so it is assigned only after every other member is built; the
    // thread may touch them as soon as it starts.
    reader_ = std::thread([this] { ReaderLoop(); });
}

RfbServerSession::~RfbServerSession() {
    // Joins the reader before members are destroyed, since the thread's lambda uses `this`.
    Stop();
}

void RfbServerSession::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Seen by ReadFully and SendLocked; a second Stop() only sets it again.
        stopping_ = true;
    }
    // Wakes every WaitFor* and SendUpdate wait, whose predicates all test stopping_.
    changed_.notify_all();
    // Waits out a send in progress: after Stop() the peer is not touched again.
    { std::lock_guard<std::mutex> sendLock(sendMutex_); }
    // Joining from the reader's own thread would throw std::system_error, so that case is skipped;
    // after one join the thread is no longer joinable, so repeated calls are harmless.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
        reader_.join();
    }
}

// ---- Reading --------------------------------------------------------------------------

bool RfbServerSession::ReadFully(std::size_t n, std::string& out) {
    // Checked before each slice, so Stop() ends a read within about one kReadSliceMs.
    while (n > 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return false;
            }
        }
        std::string chunk;
        // Asks for at most kReadChunk bytes and waits at most kReadSliceMs for them.
        bool ok = peer_->Read(std::min(n, kReadChunk), chunk, kReadSliceMs);
        out += chunk;
        // The min keeps `n` from wrapping if a read hands back more than was left.
        n -= std::min(n, chunk.size());
        // A false result from a live peer is taken as an empty time slice and retried; bytes read
        // so far stay in `out` either way.
        if (!ok && !peer_->Alive()) {
            return false;
        }
    }
    return true;
}

void RfbServerSession::Record(ClientMessage message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // seq equals the message's index in messages_, which requestIndexes_ and the cursors rely
        // on.
        message.seq = messages_.size();
        message.when = Clock::now();
        switch (message.type) {
            case ClientMessageType::kSetPixelFormat:
                clientFormat_ = message.pixelFormat;
                break;
            case ClientMessageType::kSetEncodings:
                clientEncodings_ = message.encodings;
                break;
            case ClientMessageType::kFramebufferUpdateRequest:
                // The index is taken before the push, so it points at this message; SendUpdate
                // walks these from answered_ on.
                requestIndexes_.push_back(messages_.size());
                break;
            case ClientMessageType::kPointerEvent:
                // A pointer event moves the soft cursor, overriding an earlier PointerPos.
                cursorX_ = message.x;
                cursorY_ = message.y;
                break;
            case ClientMessageType::kUnknown:
                // From now on ReadMessage only drains bytes.
                desync_ = true;
                break;
            default:
                break;
        }
        messages_.push_back(std::move(message));
    }
    // Notified after the lock is released so woken waiters do not block on it at once.
    changed_.notify_all();
}

// False when the reader is to stop.
bool RfbServerSession::ReadMessage() {
    bool desync;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        desync = desync_;
    }
    std::string bytes;
    // One byte per call, discarded, until the peer closes or Stop().
    if (desync) {
        // Nothing can be parsed any more; keep the connection drained (the peer records it).
        return ReadFully(1, bytes);
    }
    if (!ReadFully(1, bytes)) {
        return false;
    }
    ClientMessage m;
    m.typeByte = static_cast<std::uint8_t>(bytes[0]);
    switch (m.typeByte) {
        case 0:
            // 19 more bytes: the format starts at offset 4, after the type byte and three padding
            // bytes.
            if (!ReadFully(19, bytes)) {
                return false;
            }
            m.type = ClientMessageType::kSetPixelFormat;
            m.pixelFormat = RfbPixelFormat::FromBytes(bytes, 4);
            break;
        case 2: {
            // Type, padding, then the 16-bit entry count at offset 2.
            if (!ReadFully(3, bytes)) {
                return false;
            }
            // At most 65535 entries: the count is 16 bits, so this read is bounded.
            std::size_t n = GetU16(bytes, 2);
            if (!ReadFully(4 * n, bytes)) {
                return false;
            }
            m.type = ClientMessageType::kSetEncodings;
            for (std::size_t i = 0; i < n; ++i) {
                // Signed, so pseudo-encodings come out negative: 0xFFFFFF21 becomes -223.
                m.encodings.push_back(static_cast<std::int32_t>(GetU32(bytes, 4 + 4 * i)));
            }
            break;
        }
        case 3:
            // Ten bytes in all: the incremental flag at 1, then x, y, w, h as 16-bit values from
            // offset 2.
            if (!ReadFully(9, bytes)) {
                return false;
            }
            m.type = ClientMessageType::kFramebufferUpdateRequest;
            m.incremental = bytes[1] != 0;
            m.x = GetU16(bytes, 2);
            m.y = GetU16(bytes, 4);
            m.w = GetU16(bytes, 6);
            m.h = GetU16(bytes, 8);
            break;
        case 4:
            // Eight bytes: down flag at 1, two padding bytes, keysym at 4.
            if (!ReadFully(7, bytes)) {
                return false;
            }
            m.type = ClientMessageType::kKeyEvent;
            m.down = bytes[1] != 0;
            m.keysym = GetU32(bytes, 4);
            break;
        case 5:
            // Six bytes: button mask at 1, x at 2, y at 4.
            if (!ReadFully(5, bytes)) {
                return false;
            }
            m.type = ClientMessageType::kPointerEvent;
            m.buttonMask = static_cast<std::uint8_t>(bytes[1]);
            m.x = GetU16(bytes, 2);
            m.y = GetU16(bytes, 4);
            break;
        case 6: {
            // Eight-byte header with the 32-bit text length at offset 4.
            if (!ReadFully(7, bytes)) {
                return false;
            }
            m.type = ClientMessageType::kClientCutText;
            m.cutLength = GetU32(bytes, 4);
            // With the default 1 MiB limit, a 3 MiB text keeps 1048576 bytes and drops 2097152.
            std::size_t keep = std::min<std::size_t>(m.cutLength, options_.maxCutTextRecorded);
            if (!ReadFully(keep, m.cutText)) {
                return false;
            }
            // `bytes` holds the header and the kept text only, never the dropped tail.
            bytes += m.cutText;
            // The rest is read in pieces and dropped, so the stream stays in step.
            std::uint64_t rest = std::uint64_t{m.cutLength} - keep;
            m.cutTruncated = rest > 0;
            while (rest > 0) {
                std::string dropped;
                std::size_t piece =
                    static_cast<std::size_t>(std::min<std::uint64_t>(rest, kReadChunk));
                if (!ReadFully(piece, dropped)) {
                    return false;
                }
                rest -= piece;
            }
            break;
        }
        default:
            // Recorded with just its type byte; Record then sets desync_, since the message's
            // length is not known.
            m.type = ClientMessageType::kUnknown;
            break;
    }
    m.bytes = std::move(bytes);
    Record(std::move(m));
    return true;
}

void RfbServerSession::ReaderLoop() {
    // Ends on the first failed read, whether the peer closed or Stop() was called.
    while (ReadMessage()) {
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // gone_ releases every wait that tests it, including WaitUntilGone and a pending
        // SendUpdate.
        gone_ = true;
    }
    changed_.notify_all();
}

// ---- Queries --------------------------------------------------------------------------

std::vector<ClientMessage> RfbServerSession::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<ClientMessage> RfbServerSession::Messages(ClientMessageType type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ClientMessage> out;
    for (const auto& m : messages_) {
        if (m.type == type) {
            out.push_back(m);
        }
    }
    return out;
}

std::optional<ClientMessage> RfbServerSession::WaitForMessage(ClientMessageType type,
                                                              int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The per-type cursor lives in cursors_ across calls (created at 0 on first use), so each call
    // resumes scanning where the last one stopped.
    std::size_t& cursor = cursors_[type];
    std::optional<ClientMessage> found;
    changed_.wait_for(lock, Ms(timeoutMs), [&] {
        for (; cursor < messages_.size(); ++cursor) {
            if (messages_[cursor].type == type) {
                // Post-increment moves the cursor past the returned message so it is not returned
                // twice.
                found = messages_[cursor++];
                return true;
            }
        }
        // Messages recorded before the client left are still returned first; `found` stays empty
        // only when none remain.
        return gone_ || stopping_;
    });
    return found;
}

std::optional<ClientMessage> RfbServerSession::WaitForRequest(int timeoutMs) {
    return WaitForMessage(ClientMessageType::kFramebufferUpdateRequest, timeoutMs);
}

bool RfbServerSession::WaitForMessageCount(ClientMessageType type, std::size_t count,
                                           int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto enough = [&] {
        std::size_t n = 0;
        for (const auto& m : messages_) {
            // Counts all messages of the type, ignoring and not moving the cursors.
            n += m.type == type;
        }
        return n >= count;
    };
    changed_.wait_for(lock, Ms(timeoutMs), [&] { return enough() || gone_ || stopping_; });
    // Re-checked so a client that left after sending enough still yields true.
    return enough();
}

std::size_t RfbServerSession::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestIndexes_.size();
}

std::size_t RfbServerSession::OutstandingRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // answered_ never exceeds the count, since SendUpdate only advances it up to
    // requestIndexes_.size().
    return requestIndexes_.size() - answered_;
}

RfbPixelFormat RfbServerSession::ClientFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientFormat_;
}

std::vector<std::int32_t> RfbServerSession::ClientEncodings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return clientEncodings_;
}

bool RfbServerSession::ClientGone() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

bool RfbServerSession::WaitUntilGone(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutMs < 0) {
        // Waits only for gone_; after Stop() the reader sees stopping_, leaves its loop and sets
        // gone_.
        changed_.wait(lock, [&] { return gone_; });
        return true;
    }
    return changed_.wait_for(lock, Ms(timeoutMs), [&] { return gone_; });
}

bool RfbServerSession::Desynchronised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return desync_;
}

std::vector<SentUpdate> RfbServerSession::SentUpdates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

void RfbServerSession::SetUpdateMode(UpdateMode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Used by later SendUpdate calls that do not set options.mode.
    mode_ = mode;
}

// ---- Sending --------------------------------------------------------------------------

bool RfbServerSession::SendLocked(const std::string& bytes) {
    {
        // Callers hold sendMutex_, so once Stop() has passed its sendMutex_ barrier no new send
        // reaches the peer.
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return false;
        }
    }
    return peer_->Send(bytes);
}

bool RfbServerSession::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    return SendLocked(bytes);
}

bool RfbServerSession::SendBell() {
    // Bell is the single type byte 2.
    return SendRaw(std::string(1, '\x02'));
}

bool RfbServerSession::SendViewMode(std::uint8_t mode, const std::string& title) {
    std::string msg(66, '\0');
    // 66 bytes: type 12, the mode byte, then a 64-byte title field.
    msg[0] = 12;
    msg[1] = static_cast<char>(mode);
    // Overwrites at most 64 bytes from offset 2, keeping the length at 66; "abc" fills bytes 2 to
    // 4 and leaves 5 to 65 zero.
    msg.replace(2, std::min<std::size_t>(title.size(), 64), title, 0, 64);
    return SendRaw(msg);
}

bool RfbServerSession::SendServerCutText(const std::string& text,
                                         std::optional<std::uint32_t> lengthOverride) {
    std::uint32_t length =
        lengthOverride ? *lengthOverride : static_cast<std::uint32_t>(text.size());
    // Type 3, three padding bytes, the 32-bit length, then the text; an override makes the length
    // disagree with the text sent.
    return SendRaw(std::string("\x03\0\0\0", 4) + RfbU32(length) + text);
}

std::string RfbServerSession::BuildRect(const UpdateRect& rect, const RfbPixelFormat& format) {
    using Kind = UpdateRect::Kind;
    std::string out;
    switch (rect.kind) {
        case Kind::kPixels: {
            // Without pixels the rectangle sends whatever the model already holds there.
            if (rect.pixels) {
                model_.PutPixels(rect.x, rect.y, rect.w, rect.h, *rect.pixels);
            }
            out = RectHeader(rect.x, rect.y, rect.w, rect.h, rect.encoding);
            // An encoding without an encoder goes out as its header alone.
            if (const RectEncoder* encoder = FindEncoder(rect.encoding)) {
                // The encoder reads the pixels from the model after the PutPixels above.
                out += (*encoder)(EncodeContext{format, model_, encoderState_}, rect);
            }
            for (int row = 0; row < rect.h; ++row) {
                for (int col = 0; col < rect.w; ++col) {
                    int x = rect.x + col, y = rect.y + row;
                    // Only pixels inside the expected image are recorded, quantised as the
                    // client's current format will show them.
                    if (x < expected_.width && y < expected_.height) {
                        expected_.Set(x, y, format.Quantise(model_.Pixel(x, y)));
                    }
                }
            }
            break;
        }
        case Kind::kCopyRect: {
            // The model is copied by itself; the expected image is copied separately below,
            // because its source pixels may be unknown or quantised.
            model_.CopyRect(rect.x, rect.y, rect.w, rect.h, rect.srcX, rect.srcY);
            out = RectHeader(rect.x, rect.y, rect.w, rect.h, rect.encoding) +
                  EncodeCopyRect(EncodeContext{format, model_, encoderState_}, rect);
            // A source outside the image leaves the target unknown: what a client does there
            // is its own choice, as long as it stays inside its image.
            Image block(rect.w, rect.h, kUnknownPixel);
            for (int row = 0; row < rect.h; ++row) {
                for (int col = 0; col < rect.w; ++col) {
                    int sx = rect.srcX + col, sy = rect.srcY + row;
                    if (sx < expected_.width && sy < expected_.height) {
                        block.Set(col, row, expected_.At(sx, sy));
                    }
                }
            }
            for (int row = 0; row < rect.h; ++row) {
                for (int col = 0; col < rect.w; ++col) {
                    expected_.Set(rect.x + col, rect.y + row, block.At(col, row));
                }
            }
            break;
        }
        case Kind::kXCursor:
        case Kind::kRichCursor: {
            const RfbCursorShape& shape = rect.cursor;
            bool rich = rect.kind == Kind::kRichCursor;
            out = RectHeader(rect.x, rect.y, rect.w, rect.h, rect.encoding) +
                  (rich ? EncodeRichCursorBody(shape, format) : EncodeXCursorBody(shape));
            // An empty shape removes the soft cursor from the expected image.
            if (shape.width == 0 || shape.height == 0) {
                cursor_.reset();
                break;
            }
            // Kept as the client will draw it: final colours, hot spot clamped to the shape.
            RfbCursorShape drawn = shape;
            std::size_t n = static_cast<std::size_t>(shape.width) * shape.height;
            drawn.colours.assign(n, 0);
            // Missing mask entries become 0, so those pixels are not drawn.
            drawn.mask.resize(n, 0);
            for (std::size_t i = 0; i < n; ++i) {
                if (rich) {
                    drawn.colours[i] =
                        format.Quantise(i < shape.colours.size() ? shape.colours[i] : 0);
                } else {
                    bool fg = i < shape.source.size() && shape.source[i];
                    // XCursor colours are kept as given, cut to 24 bits, without quantising.
                    drawn.colours[i] = (fg ? shape.foreground : shape.background) & 0xFFFFFFu;
                }
            }
            // The hot spot comes from the rectangle's x, y: a 12 x 19 shape sent at x 30 gets hotX
            // 11.
            drawn.hotX = std::min<std::uint16_t>(rect.x, shape.width - 1);
            drawn.hotY = std::min<std::uint16_t>(rect.y, shape.height - 1);
            cursor_ = std::move(drawn);
            break;
        }
        case Kind::kPointerPos: {
            out = RectHeader(rect.x, rect.y, 0, 0, rect.encoding);
            // Taken inside modelMutex_, which the lock order allows.
            std::lock_guard<std::mutex> lock(mutex_);
            // With an 800-wide image x 1000 becomes 799; the max keeps 0 for an empty image.
            cursorX_ = std::min<int>(rect.x, std::max(expected_.width - 1, 0));
            cursorY_ = std::min<int>(rect.y, std::max(expected_.height - 1, 0));
            break;
        }
        case Kind::kLastRect:
            // LastRect always goes out with a zero position and size, whatever the rectangle
            // holds.
            out = RectHeader(0, 0, 0, 0, rfbenc::kLastRect);
            break;
        case Kind::kNewSize:
            out = RectHeader(0, 0, rect.w, rect.h, rfbenc::kNewSize);
            model_.Resize(rect.w, rect.h, options_.initialFill);
            // The client clears its whole image on a new size, so nothing earlier is known any
            // more.
            expected_ = Image(rect.w, rect.h, kClientBlank);
            break;
        case Kind::kBytes:
            // Sent verbatim; the model and expected image stay as they were.
            out = rect.bytes;
            break;
    }
    return out;
}

bool RfbServerSession::SendUpdate(const std::vector<UpdateRect>& rects,
                                  const UpdateSendOptions& options) {
    // Held for the whole update, so no other server message splits it and Stop() waits for it.
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    SentUpdate record;
    record.rectangles = rects.size();
    UpdateMode mode;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        mode = options.mode ? *options.mode : mode_;
        if (mode == UpdateMode::kOnRequest) {
            int timeout =
                options.requestTimeoutMs ? *options.requestTimeoutMs : options_.requestTimeoutMs;
            // Waits for a request not yet answered; a departed client or Stop() ends the wait
            // early.
            changed_.wait_for(lock, Ms(timeout), [&] {
                return answered_ < requestIndexes_.size() || gone_ || stopping_;
            });
            if (answered_ >= requestIndexes_.size() || stopping_) {
                // Returns without adding to sent_ when no request came or Stop() was called.
                return false;
            }
        }
        // This update answers every request outstanding now, and waits for requests skip them.
        record.sendNow = mode == UpdateMode::kSendNow;
        bool allIncremental = true;
        // Every request outstanding now is answered; requestSeq ends as the latest one's seq.
        for (; answered_ < requestIndexes_.size(); ++answered_) {
            const ClientMessage& request = messages_[requestIndexes_[answered_]];
            ++record.requestsAnswered;
            allIncremental = allIncremental && request.incremental;
            record.requestSeq = request.seq;
        }
        record.answeredRequest = record.requestsAnswered > 0;
        record.incremental = record.answeredRequest && allIncremental;
        if (record.answeredRequest) {
            std::size_t& cursor = cursors_[ClientMessageType::kFramebufferUpdateRequest];
            // The max keeps the request cursor from moving back if WaitForRequest already went
            // further.
            cursor = std::max(cursor, record.requestSeq + 1);
        }
    }
    // Taken once, so every rectangle of this update uses the same format.
    RfbPixelFormat format = ClientFormat();
    bool lastRect = false;
    for (const auto& r : rects) {
        lastRect = lastRect || r.kind == UpdateRect::Kind::kLastRect;
    }
    // Three rectangles including a LastRect give 0xFFFF; without one they give 3.
    record.count = options.count ? *options.count
                   : lastRect    ? std::uint16_t{0xFFFF}
                                 : static_cast<std::uint16_t>(rects.size());
    // Type 0, one padding byte, then the 16-bit count.
    std::string msg = std::string("\0\0", 2) + RfbU16(record.count);
    {
        std::lock_guard<std::mutex> modelLock(modelMutex_);
        // The client stops reading rectangles at a LastRect or a new size; what follows in
        // this update changes the server's model but not what the client shows.
        bool clientStopped = false;
        for (const auto& r : rects) {
            if (clientStopped) {
                // Snapshots the expected image, cursor shape and position so this rectangle
                // changes the model alone.
                Image keep = expected_;
                auto cursor = cursor_;
                int cx, cy;
                CursorPosition(cx, cy);
                msg += BuildRect(r, format);
                expected_ = std::move(keep);
                cursor_ = std::move(cursor);
                SetCursorPosition(cx, cy);
                continue;
            }
            msg += BuildRect(r, format);
            clientStopped =
                r.kind == UpdateRect::Kind::kLastRect || r.kind == UpdateRect::Kind::kNewSize;
        }
    }
    // Sent after the model lock is released; the record is added even when the send fails.
    bool ok = SendLocked(msg);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(record);
    }
    return ok;
}

// ---- Model and expected image -------------------------------------------------------

Image RfbServerSession::ModelSnapshot() const {
    std::lock_guard<std::mutex> lock(modelMutex_);
    return model_.Pixels();
}

Image RfbServerSession::ExpectedImage(bool withCursor) const {
    std::lock_guard<std::mutex> modelLock(modelMutex_);
    Image image = expected_;
    // No cursor is drawn before a cursor shape has been sent, or after an empty one.
    if (!withCursor || !cursor_) {
        return image;
    }
    int cx, cy;
    {
        // mutex_ inside modelMutex_, following the lock order.
        std::lock_guard<std::mutex> lock(mutex_);
        cx = cursorX_;
        cy = cursorY_;
    }
    const RfbCursorShape& shape = *cursor_;
    for (int row = 0; row < shape.height; ++row) {
        for (int col = 0; col < shape.width; ++col) {
            std::size_t i = static_cast<std::size_t>(row) * shape.width + col;
            // BuildRect sizes the mask and colours to width * height, so `i` is in range.
            if (shape.mask[i]) {
                // With the cursor at 100, 50 and hot spot 2, 3, shape pixel 0, 0 lands at 98, 47.
                image.Set(cx - shape.hotX + col, cy - shape.hotY + row, shape.colours[i]);
            }
        }
    }
    return image;
}

Image RfbServerSession::ConvertedModel() const {
    // Fetched before the model lock, so mutex_ and modelMutex_ are not held together here.
    RfbPixelFormat format = ClientFormat();
    std::lock_guard<std::mutex> lock(modelMutex_);
    Image image = model_.Pixels();
    for (auto& px : image.pixels) {
        px = format.Quantise(px);
    }
    return image;
}

void RfbServerSession::CursorPosition(int& x, int& y) const {
    std::lock_guard<std::mutex> lock(mutex_);
    x = cursorX_;
    y = cursorY_;
}

void RfbServerSession::SetCursorPosition(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    cursorX_ = x;
    cursorY_ = y;
}

// ---- RfbScriptServer ------------------------------------------------------------------

struct RfbScriptServer::Shared {
    RfbScript script;
    RfbSessionOptions options;
    // -1 makes WaitUntilGone wait without limit.
    int holdMs = -1;
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by the peer's connection index, the key WaitForSession looks up.
    std::map<std::size_t, std::shared_ptr<RfbServerSession>> sessions;
};

RfbScriptServer::RfbScriptServer(RfbServerConfig config, RfbScript script,
                                 RfbSessionOptions options, std::uint16_t port)
    : shared_(std::make_shared<Shared>()) {
    shared_->script = std::move(script);
    shared_->options = options;
    shared_->holdMs = config.holdMs;
    RfbServerConfig sessionConfig = config;
    // Sessions get the config without a hook, since this hook is the one running them.
    sessionConfig.afterInit = nullptr;
    // The session holds the connection itself (recording as it goes); the server then hangs
    // up at once.
    config.holdMs = 0;
    // Captures `shared` by value, keeping the script, options and session map alive while the
    // hook's copy exists.
    config.afterInit = [shared = shared_, sessionConfig](RfbPeer& peer) {
        auto session = std::make_shared<RfbServerSession>(peer, sessionConfig, shared->options);
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Published before the script runs, so the test thread can reach the session while it
            // runs.
            shared->sessions[peer.Index()] = session;
        }
        shared->changed.notify_all();
        // An empty script skips straight to the hold.
        if (shared->script) {
            try {
                shared->script(*session);
            } catch (const std::exception&) {
                // A failing script ends its connection; the test sees it in the records.
            }
        }
        // Keeps recording until the client closes, or for holdMs (>= 0) after the script ends.
        session->WaitUntilGone(shared->holdMs);
        // Stops the reader before the hook returns, so the session no longer touches the peer.
        session->Stop();
    };
    server_ = std::make_unique<RfbTestServer>(std::move(config), port);
}

RfbScriptServer::~RfbScriptServer() {
    Stop();
}

std::shared_ptr<RfbServerSession> RfbScriptServer::WaitForSession(std::size_t index,
                                                                  int timeoutMs) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // A negative timeout becomes zero: one check, no wait.
    shared_->changed.wait_for(lock, Ms(timeoutMs),
                              [&] { return shared_->sessions.count(index) != 0; });
    auto it = shared_->sessions.find(index);
    // Null when the connection has not reached its hook in time.
    return it == shared_->sessions.end() ? nullptr : it->second;
}

void RfbScriptServer::Stop() {
    // Stopping is left to the test server; each session's own Stop() runs as its hook ends or when
    // it is destroyed.
    server_->Stop();
}

}  // namespace qvtest
