// The reader thread: server messages, the rectangle loop, and the client messages that
// set the pixel format and ask for updates.
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "encodings/CursorShape.h"
#include "log/ViewerLog.h"
#include "platform/ByteReader.h"
#include "platform/SocketError.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionParts.h"

namespace {

ViewerLog& Log() {
    return TheViewerLog();
}

// Pseudo-encoding numbers that ReadFramebufferUpdate handles itself and EncodingList puts in the
// list sent to the server.
constexpr std::int32_t kPointerPos = -232;
constexpr std::int32_t kLastRect = -224;
constexpr std::int32_t kNewFBSize = -223;

// Fits a value into a u16 wire field: -5 becomes 0 and 70000 becomes 65535.
std::uint16_t ClampU16(int v) {
    return static_cast<std::uint16_t>(std::clamp(v, 0, 0xFFFF));
}

// Red takes three bits at shift 0, green three at shift 3 and blue two at shift 6, filling the 8
// bits exactly.
PixelFormat TrueColour8() {
    PixelFormat f;
    f.bitsPerPixel = 8;
    f.depth = 8;
    f.trueColour = 1;
    f.redMax = 7;
    f.greenMax = 7;
    f.blueMax = 3;
    f.redShift = 0;
    f.greenShift = 3;
    f.blueShift = 6;
    return f;
}

// Red takes six bits at shift 0, green five at 6 and blue five at 11, filling the 16 bits exactly.
PixelFormat TrueColour16() {
    PixelFormat f;
    f.bitsPerPixel = 16;
    f.depth = 16;
    f.trueColour = 1;
    f.redMax = 63;
    f.greenMax = 31;
    f.blueMax = 31;
    f.redShift = 0;
    f.greenShift = 6;
    f.blueShift = 11;
    return f;
}

}  // namespace

// Reader thread body: it asks for the whole framebuffer non-incrementally, marks the session
// connected and then loops on server messages until one throws or closing is set. On every failure
// path connected is cleared and a close request is posted, so the window side ends the session.
void* ClientConnection::run_undetached(void*) {
    Log().Print(9, "Update-processing thread started\n");
    try {
        SendUpdateRequest(0, 0, fbWidth, fbHeight, false);
        // Set only after the first request has gone out, so RequestNextUpdate sends nothing before
        // this point.
        connected = true;
        if (view) {
            view->UpdateFrame();
        }
        ProcessServerMessages();
        Log().Print(4, "Update-processing thread finishing\n");
        return nullptr;
    } catch (Exception&) {
        // The reason is already in the log where the failure was found.
    } catch (encodings::DecodeError& e) {
        Log().Print(0, "Bad rectangle data from server: %s\n", e.what());
    } catch (std::bad_alloc&) {
        Log().Print(0, "Out of memory while handling a server message\n");
    } catch (std::exception& e) {
        // Nothing may leave the thread: the session ends like on any other failure.
        Log().Print(0, "Unexpected error while handling a server message: %s\n", e.what());
    }
    connected = false;
    PostCloseRequest();
    return nullptr;
}

// Reads one type byte at a time and hands the rest of the message to its reader. closing is
// checked only between messages.
void ClientConnection::ProcessServerMessages() {
    while (!closing) {
        std::uint8_t type = 0;
        int r;
        {
            // readLock covers only the read-ahead buffer here. A buffered byte is used without
            // touching the socket; otherwise FillReadAhead gives the count read, 0 on a closed
            // connection or below 0 on a socket error.
            omni_mutex_lock lock(readLock);
            r = readAheadStart < readAheadEnd ? 1 : FillReadAhead();
            if (r > 0) {
                type = static_cast<std::uint8_t>(readAhead[readAheadStart++]);
            }
        }
        // Records that the type byte is already consumed. The message readers read their fixed
        // sizes minus this byte, for example 4 - 1 = 3 bytes for an update header.
        partialHeader = 1;
        if (r == 0) {
            Log().Print(0, "Connection closed\n");
            throw WarningException("Connection closed");
        }
        if (r < 0) {
            Log().Print(3, "Socket error reading message: %d\n", platform::WSAGetLastError());
            throw WarningException("Error while waiting for server message");
        }
        switch (type) {
            case 0:
                ReadFramebufferUpdate();
                break;
            case 1:
                Log().Print(3, "SetColourMapEntries read but not supported\n");
                throw WarningException("Unhandled SetColormap message type received!\n");
            case 2:
                ReadBell();
                break;
            case 3:
                ReadServerCutText();
                break;
            case 12:
                ReadViewModeAndTitle();
                break;
            default:
                Log().Print(3, "Unknown message type x%02x\n", type);
                break;
        }
    }
}

// Reads the update header (a padding byte and a big-endian u16 rectangle count after the type
// byte), then each 12-byte rectangle header, and dispatches on its encoding. Cursor and pointer
// rectangles change only the soft cursor. A LastRect rectangle ends the update before the count
// runs out, and a new framebuffer size ends it after resizing. Each path that reads rectangles
// posts update-done once, so the window side can ask for the next update.
void ClientConnection::ReadFramebufferUpdate() {
    std::uint8_t header[3];
    ReadExact(reinterpret_cast<char*>(header), 4 - partialHeader);
    const int count = platform::LoadBE16(header + 1);
    if (count == 0) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::uint8_t bytes[12];
        ReadExact(reinterpret_cast<char*>(bytes), sizeof bytes);
        platform::BufferReader wire(bytes, sizeof bytes);
        RectHeader rect;
        rect.x = wire.U16();
        rect.y = wire.U16();
        rect.w = wire.U16();
        rect.h = wire.U16();
        rect.encoding = static_cast<std::int32_t>(wire.U32());

        switch (rect.encoding) {
            case encodings::kXCursor:
            case encodings::kRichCursor:
                DecodeCursorShape(rect);
                continue;
            case kPointerPos:
                DecodePointerPosition(rect);
                continue;
            case kLastRect:
                PostUpdateDone();
                return;
            case kNewFBSize:
                NewFramebufferSize(rect);
                PostUpdateDone();
                return;
            default:
                DecodeRectangle(rect);
                break;
        }
    }
    PostUpdateDone();
}

// The soft cursor comes off the rectangle first, so the decoder never draws around cursor pixels.
// The rectangle is marked for repaint before the cursor goes back on, so the save-under then holds
// the freshly decoded pixels.
void ClientConnection::DecodeRectangle(const RectHeader& rect) {
    HideCursorOver(rect.x, rect.y, rect.w, rect.h);
    encodings::Decoder* decoder = decoders.Find(rect.encoding);
    if (decoder != nullptr) {
        SessionReader reader(*this);
        SessionLog log;
        // The decoder reads the rectangle body itself through the session's socket reader and logs
        // through the session log.
        decoder->Decode(reader, *target, rect, log);
    } else {
        Log().Print(0, "Unknown encoding %d - not supported!\n", rect.encoding);
    }
    {
        omni_mutex_lock lock(imageLock);
        InvalidateImageRect(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h);
    }
    RedrawCursor();
}

// Takes the new size from the rectangle's width and height; its x and y are not used.
void ClientConnection::NewFramebufferSize(const RectHeader& rect) {
    Log().Print(2, "New framebuffer size %d x %d\n", rect.w, rect.h);
    fbWidth = rect.w;
    fbHeight = rect.h;
    {
        // cursorLock is held across the image swap and the cursor redraw, so no cursor move can
        // save or restore pixels of the old image in between.
        omni_mutex_lock lock(cursorLock);
        CreateLocalImage();
        // The fresh image holds no cursor and nothing the save-under could restore.
        CursorImageReplaced();
    }
    if (view) {
        view->FramebufferResized();
    }
}

void ClientConnection::ReadBell() {
    // The message is its type byte alone.
    if (view) {
        view->Bell();
    }
}

// Reads the 7 bytes after the type byte (3 padding bytes, then a big-endian u32 length), then the
// text in pieces of at most 1 MiB. A length of 2.5 MiB is read as 1, 1 and 0.5 MiB.
void ClientConnection::ReadServerCutText() {
    Log().Print(6, "Read remote clipboard change\n");
    std::uint8_t header[7];
    ReadExact(reinterpret_cast<char*>(header), 8 - partialHeader);
    const std::uint32_t length = platform::LoadBE32(header + 3);
    if (length > kMaxCutText) {
        // More than a clipboard can sensibly hold: the session ends rather than
        // spending memory or time on it.
        Log().Print(0, "Server clipboard text of %u bytes is over the limit of %u bytes\n", length,
                    kMaxCutText);
        throw WarningException("Server clipboard text too long.");
    }
    // Grows with what arrives, so a length that is never sent costs nothing.
    std::string text;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t piece = std::min<std::size_t>(length - done, 1u << 20);
        text.resize(done + piece);
        ReadExact(&text[done], piece);
        done += piece;
    }
    // The text is a C string on the wire's other side: it ends at its first zero byte.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    if (view) {
        view->SetLocalClipboard(text);
    }
}

// After its type byte the message is a mode byte and a 64-byte title. strnlen bounds the title at
// 64, so a title without a zero byte gives 64 characters.
void ClientConnection::ReadViewModeAndTitle() {
    std::uint8_t body[65];
    ReadExact(reinterpret_cast<char*>(body), 66 - partialHeader);
    const char* title = reinterpret_cast<const char*>(body + 1);
    const std::string text(title, ::strnlen(title, 64));
    // A mode byte of 0 means view-only; any other value gives control.
    const bool viewOnly = body[0] == 0;
    options.viewOnly = viewOnly;
    Log().Print(5, "Server sets %s mode, title \"%s\"\n", viewOnly ? "view-only" : "control",
                text.c_str());
    if (view) {
        view->SetTitle(text);
    }
}

// ----- Client messages ------------------------------------------------------------------

void ClientConnection::SetupPixelFormat() {
    // Chooses the format to ask the server for. Depths 8 and 16 pick the fixed true-colour
    // formats. Depth 0 keeps the server's format unless that is not true-colour, in which case it
    // picks 16-bit. Any other depth keeps the server's format.
    switch (options.colourDepth) {
        case 8:
            Log().Print(2, "Requesting 8-bit truecolour\n");
            requestedFormat = TrueColour8();
            break;
        case 16:
            Log().Print(2, "Requesting 16-bit truecolour\n");
            requestedFormat = TrueColour16();
            break;
        case 0:
            if (!serverFormat.trueColour) {
                Log().Print(2, "Requesting 16-bit truecolour\n");
                requestedFormat = TrueColour16();
            } else {
                requestedFormat = serverFormat;
            }
            break;
        default:
            requestedFormat = serverFormat;
            break;
    }
}

// Builds the encoding list in the order the server should prefer. The preferred encoding goes
// first, or, if it is disabled, the next lower enabled one: with 7 preferred, 7 disabled and 6
// enabled, the list starts with 6. Every other enabled encoding from 8 down to 0 follows, then the
// optional pseudo-encodings, and LastRect and NewFBSize last.
std::vector<std::int32_t> ClientConnection::EncodingList() const {
    std::vector<std::int32_t> list;
    int preferred = options.preferredEncoding;
    for (int e = 8; e >= 0; --e) {
        if (e == preferred) {
            if (options.useEncoding[e]) {
                list.push_back(e);
                break;
            }
            // The search moves one number lower, so the first enabled encoding below the preferred
            // one takes its place.
            preferred = e - 1;
        }
    }
    for (int e = 8; e >= 0; --e) {
        if (options.useEncoding[e] && std::find(list.begin(), list.end(), e) == list.end()) {
            list.push_back(e);
        }
    }
    // A compression level is sent only when an encoding from 6 to 8 is in the list. Level 6 gives
    // -256 + 6 = -250.
    const bool zlibFamily =
        std::any_of(list.begin(), list.end(), [](std::int32_t e) { return e >= 6 && e <= 8; });
    if (zlibFamily && options.useCompressLevel && options.compressLevel >= 0 &&
        options.compressLevel <= 9) {
        list.push_back(-256 + options.compressLevel);
    }
    // Pointer positions are asked for only when shapes are requested and not ignored.
    if (options.requestShapeUpdates) {
        list.push_back(encodings::kXCursor);
        list.push_back(encodings::kRichCursor);
        if (!options.ignoreShapeUpdates) {
            list.push_back(kPointerPos);
        }
    }
    if (options.enableJpeg && options.jpegQuality >= 0 && options.jpegQuality <= 9) {
        // Quality 5 gives -32 + 5 = -27.
        list.push_back(-32 + options.jpegQuality);
    }
    list.push_back(kLastRect);
    list.push_back(kNewFBSize);
    return list;
}

// Sends the pixel-format message and then the encoding list. From here on the session decodes in
// the format it asked for.
void ClientConnection::SetFormatAndEncodings() {
    // Bytes 0 to 3 stay zero, being the message type and three padding bytes; the format fills
    // bytes 4 to 19.
    std::uint8_t format[20] = {0};
    PixelFormat wire = requestedFormat;
    // The server is asked for little-endian pixels whatever the format said. The converter is
    // built from this same wire format, so decoding matches what was asked for.
    wire.bigEndian = 0;
    wire.ToWire(format + 4);
    // Rounds up to whole bytes: 15 bits gives 2 and 24 bits gives 3.
    bytesPerPixel = (requestedFormat.bitsPerPixel + 7) / 8;
    {
        // imageLock is taken because decoders use the converter while they draw.
        omni_mutex_lock lock(imageLock);
        converter = encodings::PixelConverter(wire, paletteDisplay);
    }
    WriteExact(reinterpret_cast<const char*>(format), sizeof format);

    const std::vector<std::int32_t> list = EncodingList();
    std::vector<std::uint8_t> message(4 + 4 * list.size());
    message[0] = 2;
    // The count goes in bytes 2 and 3, after a padding byte. Each encoding is sent as its 32-bit
    // two's complement, so -224 goes out as 0xFFFFFF20.
    platform::StoreBE16(&message[2], static_cast<std::uint16_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        platform::StoreBE32(&message[4 + 4 * i], static_cast<std::uint32_t>(list[i]));
    }
    WriteExact(reinterpret_cast<const char*>(message.data()), message.size());
}

// The rectangle is clamped into u16 fields. An incremental request asks only for changes since the
// last update.
void ClientConnection::SendUpdateRequest(int x, int y, int w, int h, bool incremental) {
    std::uint8_t message[10];
    message[0] = 3;
    message[1] = incremental ? 1 : 0;
    platform::StoreBE16(message + 2, ClampU16(x));
    platform::StoreBE16(message + 4, ClampU16(y));
    platform::StoreBE16(message + 6, ClampU16(w));
    platform::StoreBE16(message + 8, ClampU16(h));
    Log().Print(10, "Request %s update\n", incremental ? "incremental" : "full");
    WriteExact(reinterpret_cast<const char*>(message), sizeof message);
}

// In dormant mode no request follows an update, so nothing more arrives until SetDormant(false)
// asks again.
void ClientConnection::SendNextUpdateRequest() {
    if (!dormant) {
        SendUpdateRequest(0, 0, fbWidth, fbHeight, true);
    }
}

void ClientConnection::SendFullUpdateRequest() {
    SendUpdateRequest(0, 0, fbWidth, fbHeight, false);
}

void ClientConnection::SetDormant(bool on) {
    Log().Print(5, "%s dormant mode\n", on ? "Entering" : "Leaving");
    dormant = on;
    if (!on) {
        // Leaving dormant mode restarts the request cycle that SendNextUpdateRequest had stopped.
        SendUpdateRequest(0, 0, fbWidth, fbHeight, true);
    }
}

// The message is type 4, the down flag, two padding bytes and the keysym in big-endian. metaDown
// keeps bit 1 for the left and bit 2 for the right meta key, set on press and cleared on release,
// and MetaHeld reads these bits.
void ClientConnection::SendKeyEvent(std::uint32_t keysym, bool down) {
    std::uint8_t message[8] = {4, static_cast<std::uint8_t>(down ? 1 : 0), 0, 0};
    platform::StoreBE32(message + 4, keysym);
    WriteExact(reinterpret_cast<const char*>(message), sizeof message);
    Log().Print(6, "SendKeyEvent: key = x%04x status = %s\n", keysym, down ? "down" : "up");
    if (keysym == kMetaL || keysym == kMetaR) {
        const unsigned bit = keysym == kMetaL ? 1u : 2u;
        metaDown = down ? (metaDown | bit) : (metaDown & ~bit);
    }
}

bool ClientConnection::MetaHeld(std::uint32_t keysym) const {
    return (keysym == kMetaL && (metaDown & 1u)) || (keysym == kMetaR && (metaDown & 2u));
}

void ClientConnection::SendClientCutText(const std::string& text) {
    // A text longer than the length field can say is cut to what it can say.
    const std::size_t length = std::min<std::size_t>(text.size(), 0xFFFFFFFFu);
    // Type 6, three padding bytes and the big-endian length, with the text appended after them.
    std::string message(8, '\0');
    message[0] = 6;
    platform::StoreBE32(reinterpret_cast<std::uint8_t*>(&message[4]),
                        static_cast<std::uint32_t>(length));
    message.append(text, 0, length);
    // One write, so that an update request from the reader thread cannot land between
    // the header and the text.
    WriteExact(message.data(), message.size());
    Log().Print(6, "Sent %d bytes of clipboard\n",
                static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
}

// ----- Steps after ServerInit ---------------------------------------------------------------

void ClientConnection::PrepareForUpdates() {
    // Order matters. The requested format must be chosen before SetFormatAndEncodings sends it and
    // builds the converter from it. serverFormat must already be set, as AssumeServerInit does.
    CreateLocalImage();
    SetupPixelFormat();
    SetFormatAndEncodings();
}

// Sets the size and server format that PrepareForUpdates and the first update request use.
void ClientConnection::AssumeServerInit(std::uint16_t width, std::uint16_t height,
                                        const PixelFormat& format) {
    fbWidth = width;
    fbHeight = height;
    serverFormat = format;
}
