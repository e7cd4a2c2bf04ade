// Server-side encoding of what the test server sends: the client's pixel format (quantising
// model colours to it and expanding them back the way a client does), the rectangles a
// script can put into a FramebufferUpdate, and one encoder function per encoding number.
// Adding an encoding is one function that turns a rectangle of the model into bytes, plus
// one line in the table in RfbEncoders.cpp.
//
// Threads: no shared state except the encoder table, which is fixed at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/RfbFramebufferModel.h"

namespace qvtest {

// Encoding numbers the scripts use.
namespace rfbenc {
constexpr std::int32_t kRaw = 0;
constexpr std::int32_t kCopyRect = 1;
constexpr std::int32_t kRRE = 2;
constexpr std::int32_t kCoRRE = 4;
constexpr std::int32_t kHextile = 5;
constexpr std::int32_t kZlib = 6;
constexpr std::int32_t kTight = 7;
constexpr std::int32_t kZlibHex = 8;
constexpr std::int32_t kXCursor = -240;
constexpr std::int32_t kRichCursor = -239;
constexpr std::int32_t kPointerPos = -232;
constexpr std::int32_t kLastRect = -224;
constexpr std::int32_t kNewSize = -223;
}  // namespace rfbenc

// The 16-byte RFB pixel format, true colour only (a colour-map format encodes as 0).
struct RfbPixelFormat {
    std::uint8_t bitsPerPixel = 32;
    std::uint8_t depth = 24;
    bool bigEndian = false;
    bool trueColour = true;
    std::uint16_t redMax = 255, greenMax = 255, blueMax = 255;
    std::uint8_t redShift = 16, greenShift = 8, blueShift = 0;

    static RfbPixelFormat FromBytes(const std::array<std::uint8_t, 16>& bytes);
    // 16 bytes at `at` of `bytes` (which must hold them).
    static RfbPixelFormat FromBytes(const std::string& bytes, std::size_t at = 0);
    std::array<std::uint8_t, 16> ToBytes() const;

    // The formats this client asks for: 8-bit (7/7/3 at 0/3/6), 16-bit (63/31/31 at
    // 0/6/11), and the test server's own 32-bit format (255 at 16/8/0).
    static RfbPixelFormat Client8();
    static RfbPixelFormat Client16();
    static RfbPixelFormat Server32();

    int BytesPerPixel() const { return (bitsPerPixel + 7) / 8; }
    // 0x00RRGGBB -> pixel value: each component c becomes round(c * max / 255).
    std::uint32_t FromRgb(std::uint32_t rgb) const;
    // Pixel value -> 0x00RRGGBB the way the client converts: ((p >> shift) & max) * 255 / max,
    // integer division (a maximum of 0 gives 0).
    std::uint32_t ToRgb(std::uint32_t pixel) const;
    // What a client shows for a model colour.
    std::uint32_t Quantise(std::uint32_t rgb) const { return ToRgb(FromRgb(rgb)); }
    // Appends BytesPerPixel() bytes, least significant first unless `bigEndian`.
    void AppendPixel(std::uint32_t pixel, std::string& out) const;
    // The inverse of AppendPixel (reads BytesPerPixel() bytes at `at`).
    std::uint32_t ReadPixel(const std::string& bytes, std::size_t at) const;

    bool operator==(const RfbPixelFormat& o) const { return ToBytes() == o.ToBytes(); }
    bool operator!=(const RfbPixelFormat& o) const { return !(*this == o); }
};

// One rectangle of a scripted FramebufferUpdate.
struct UpdateRect {
    enum class Kind {
        kPixels,    // an image encoding (Raw, later RRE...Tight) of the model's pixels
        kCopyRect,  // CopyRect from (srcX, srcY); applied to the model when sent
        kXCursor,   // cursor shapes: x, y = hot spot, w, h = size
        kRichCursor,
        kPointerPos,  // x, y
        kLastRect,    // a header with encoding -224 (0 size)
        kNewSize,     // w, h: resizes the model when sent
        kBytes,       // `bytes` sent as they are, header included: anything, any length
    };
    Kind kind = Kind::kPixels;
    std::int32_t encoding = rfbenc::kRaw;
    std::uint16_t x = 0, y = 0, w = 0, h = 0;
    std::uint16_t srcX = 0, srcY = 0;
    // kPixels: when set (w * h 0x00RRGGBB), written into the model before encoding.
    std::optional<std::vector<std::uint32_t>> pixels;
    RfbCursorShape cursor;  // the cursor kinds (x, y, w, h are taken from it)
    std::string bytes;      // kBytes
    // Options of an encoder (e.g. a compression level or JPEG quality later).
    std::map<std::string, int> params;

    // The model's pixels of the rectangle, Raw.
    static UpdateRect Raw(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h);
    // These pixels (w * h), drawn into the model and sent Raw.
    static UpdateRect RawPixels(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                                std::vector<std::uint32_t> rgb);
    // The model's pixels in any encoding that has an encoder.
    static UpdateRect Encoded(std::int32_t encoding, std::uint16_t x, std::uint16_t y,
                              std::uint16_t w, std::uint16_t h);
    static UpdateRect CopyRect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                               std::uint16_t srcX, std::uint16_t srcY);
    static UpdateRect XCursor(const RfbCursorShape& shape);
    static UpdateRect RichCursor(const RfbCursorShape& shape);
    // A 0 x 0 shape: the server has no visible cursor.
    static UpdateRect NoCursor();
    static UpdateRect PointerPos(std::uint16_t x, std::uint16_t y);
    static UpdateRect LastRect();
    static UpdateRect NewSize(std::uint16_t w, std::uint16_t h);
    static UpdateRect Bytes(std::string bytes);
    // A 12-byte header with any values followed by `body` (for bodies that lie).
    static UpdateRect Header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                             std::int32_t encoding, std::string body = {});
};

// Persistent per-connection state of the encoders (zlib streams later). A new encoder with
// state adds its own member here.
struct EncoderState {
    std::map<std::int32_t, std::shared_ptr<void>> streams;
};

struct EncodeContext {
    const RfbPixelFormat& format;      // the client's format at the time of sending
    const RfbFramebufferModel& model;  // already updated for this rectangle
    EncoderState& state;
};

// Returns the rectangle's body (everything after its 12-byte header).
using RectEncoder = std::function<std::string(const EncodeContext&, const UpdateRect&)>;

// The encoder for an image encoding number; null when there is none.
const RectEncoder* FindEncoder(std::int32_t encoding);

// Wire helpers.
std::string RfbU16(std::uint16_t v);
std::string RfbU32(std::uint32_t v);
std::string RectHeader(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                       std::int32_t encoding);
// Bodies, exposed for tests of the encoders themselves.
std::string EncodeRaw(const EncodeContext& context, const UpdateRect& rect);
std::string EncodeCopyRect(const EncodeContext& context, const UpdateRect& rect);
// Cursor bodies: XCursor colours are sent as bytes; RichCursor pixels in `format`.
std::string EncodeXCursorBody(const RfbCursorShape& shape);
std::string EncodeRichCursorBody(const RfbCursorShape& shape, const RfbPixelFormat& format);
// height rows of (width + 7) / 8 bytes, most significant bit first, from 0/1 values.
std::string PackBitmap(const std::vector<std::uint8_t>& bits, int width, int height);

}  // namespace qvtest
