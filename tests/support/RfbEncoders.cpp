/*
 * Implements the pixel-format conversions, the UpdateRect factories, the encoder table and the
 * bodies for Raw, CopyRect and the two cursor encodings. FromRgb reduces a model colour to each
 * channel's maximum and places it at its shift. AppendPixel and ReadPixel move pixel values to and
 * from bytes. ToRgb scales channels back up the way a client does. FindEncoder maps an encoding
 * number to a body function; EncodeRaw reads the model through the context and sends each colour
 * through FromRgb and then AppendPixel.
 */
#include "tests/support/RfbEncoders.h"

#include "tests/support/RfbEncodersRre.h"
#include "tests/support/RfbEncodersTight.h"
#include "tests/support/RfbEncodersZlib.h"

namespace qvtest {

namespace {

// The one table of image encoders: add a line for a new encoding.
const std::map<std::int32_t, RectEncoder>& Encoders() {
    // A function-local static is built once, on first use, and C++11 makes that first build
    // thread-safe. Cursor, PointerPos, LastRect and NewSize numbers have no entry, so FindEncoder
    // returns null for them.
    static const std::map<std::int32_t, RectEncoder> table = {
        {rfbenc::kRaw, EncodeRaw},
        {rfbenc::kCopyRect, EncodeCopyRect},
        {rfbenc::kTight, EncodeTight},
        {rfbenc::kZlib, EncodeZlib},
        {rfbenc::kZlibHex, EncodeZlibHex},
        {rfbenc::kRRE, EncodeRre},
        {rfbenc::kCoRRE, EncodeCoRre},
        {rfbenc::kHextile, EncodeHextile},
    };
    return table;
}

// The shift guard avoids an undefined shift. For example, red bits of 5 with max 7 give 5 × 255 /
// 7 = 182, using integer division.
std::uint32_t Component(std::uint32_t pixel, std::uint8_t shift, std::uint16_t max) {
    if (max == 0 || shift >= 32) {
        return 0;
    }
    return ((pixel >> shift) & max) * 255u / max;
}

// This rounds c × max / 255 to the nearest integer. For example, red 200 with max 7 gives (1400 +
// 127) / 255 = 5, and ToRgb turns that back into 182. After the shift the value is masked to 32
// bits.
std::uint32_t Place(std::uint32_t rgb, int rgbShift, std::uint8_t shift, std::uint16_t max) {
    if (shift >= 32) {
        return 0;
    }
    std::uint64_t c = (rgb >> rgbShift) & 0xFF;
    std::uint64_t q = (c * max + 127) / 255;
    return static_cast<std::uint32_t>((q << shift) & 0xFFFFFFFFu);
}

}  // namespace

// Byte layout: 0 is bits per pixel, 1 is depth, and 2 and 3 are flags where any nonzero value
// means true. Bytes 4–9 are the three maxima, big-endian, and 10–12 are the shifts. Bytes 13–15
// are padding and are ignored.
RfbPixelFormat RfbPixelFormat::FromBytes(const std::array<std::uint8_t, 16>& b) {
    RfbPixelFormat f;
    f.bitsPerPixel = b[0];
    f.depth = b[1];
    f.bigEndian = b[2] != 0;
    f.trueColour = b[3] != 0;
    f.redMax = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    f.greenMax = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    f.blueMax = static_cast<std::uint16_t>((b[8] << 8) | b[9]);
    f.redShift = b[10];
    f.greenShift = b[11];
    f.blueShift = b[12];
    return f;
}

RfbPixelFormat RfbPixelFormat::FromBytes(const std::string& bytes, std::size_t at) {
    std::array<std::uint8_t, 16> b{};
    // When the string is short, the missing bytes stay zero.
    for (std::size_t i = 0; i < 16 && at + i < bytes.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(bytes[at + i]);
    }
    return FromBytes(b);
}

std::array<std::uint8_t, 16> RfbPixelFormat::ToBytes() const {
    // The padding is always written as zero, so operator== ignores any padding the bytes were read
    // with.
    return {bitsPerPixel,
            depth,
            static_cast<std::uint8_t>(bigEndian ? 1 : 0),
            static_cast<std::uint8_t>(trueColour ? 1 : 0),
            static_cast<std::uint8_t>(redMax >> 8),
            static_cast<std::uint8_t>(redMax),
            static_cast<std::uint8_t>(greenMax >> 8),
            static_cast<std::uint8_t>(greenMax),
            static_cast<std::uint8_t>(blueMax >> 8),
            static_cast<std::uint8_t>(blueMax),
            redShift,
            greenShift,
            blueShift,
            0,
            0,
            0};
}

// Red takes bits 0–2, green bits 3–5 and blue bits 6–7.
RfbPixelFormat RfbPixelFormat::Client8() {
    RfbPixelFormat f;
    f.bitsPerPixel = 8;
    f.depth = 8;
    f.redMax = 7;
    f.greenMax = 7;
    f.blueMax = 3;
    f.redShift = 0;
    f.greenShift = 3;
    f.blueShift = 6;
    return f;
}

// Red takes bits 0–5, green bits 6–10 and blue bits 11–15.
RfbPixelFormat RfbPixelFormat::Client16() {
    RfbPixelFormat f;
    f.bitsPerPixel = 16;
    f.depth = 16;
    f.redMax = 63;
    f.greenMax = 31;
    f.blueMax = 31;
    f.redShift = 0;
    f.greenShift = 6;
    f.blueShift = 11;
    return f;
}

RfbPixelFormat RfbPixelFormat::Server32() {
    // The member defaults give 32 bits per pixel, depth 24, little-endian, and maxima of 255 at
    // shifts 16, 8 and 0.
    return RfbPixelFormat{};
}

std::uint32_t RfbPixelFormat::FromRgb(std::uint32_t rgb) const {
    // Without true colour, every colour becomes pixel 0.
    if (!trueColour) {
        return 0;
    }
    std::uint32_t p = Place(rgb, 16, redShift, redMax) | Place(rgb, 8, greenShift, greenMax) |
                      Place(rgb, 0, blueShift, blueMax);
    // The result is cut to the pixel's width, for example 0xFF for 8 bits. At 32 bits no mask is
    // applied, because shifting 1u by 32 would be undefined.
    int bits = BytesPerPixel() * 8;
    return bits >= 32 ? p : p & ((1u << bits) - 1u);
}

std::uint32_t RfbPixelFormat::ToRgb(std::uint32_t pixel) const {
    return (Component(pixel, redShift, redMax) << 16) |
           (Component(pixel, greenShift, greenMax) << 8) | Component(pixel, blueShift, blueMax);
}

void RfbPixelFormat::AppendPixel(std::uint32_t pixel, std::string& out) const {
    // At most 4 bytes are handled, because a pixel value is 32 bits.
    int n = BytesPerPixel();
    if (n > 4) {
        n = 4;
    }
    for (int i = 0; i < n; ++i) {
        // For example, a 16-bit 0x1234 is appended as 34 12, or as 12 34 when big-endian.
        int byte = bigEndian ? n - 1 - i : i;
        out += static_cast<char>((pixel >> (8 * byte)) & 0xFF);
    }
}

std::uint32_t RfbPixelFormat::ReadPixel(const std::string& bytes, std::size_t at) const {
    int n = BytesPerPixel();
    if (n > 4) {
        n = 4;
    }
    std::uint32_t p = 0;
    // Reading stops at the end of `bytes`, and the missing bytes count as zero.
    for (int i = 0; i < n && at + i < bytes.size(); ++i) {
        int byte = bigEndian ? n - 1 - i : i;
        p |= std::uint32_t{static_cast<std::uint8_t>(bytes[at + i])} << (8 * byte);
    }
    return p;
}

UpdateRect UpdateRect::Raw(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h) {
    return Encoded(rfbenc::kRaw, x, y, w, h);
}

UpdateRect UpdateRect::RawPixels(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                                 std::vector<std::uint32_t> rgb) {
    UpdateRect r = Raw(x, y, w, h);
    r.pixels = std::move(rgb);
    return r;
}

UpdateRect UpdateRect::Encoded(std::int32_t encoding, std::uint16_t x, std::uint16_t y,
                               std::uint16_t w, std::uint16_t h) {
    UpdateRect r;
    r.kind = Kind::kPixels;
    r.encoding = encoding;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

UpdateRect UpdateRect::CopyRect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                                std::uint16_t srcX, std::uint16_t srcY) {
    UpdateRect r = Encoded(rfbenc::kCopyRect, x, y, w, h);
    // The encoding comes from Encoded, so FindEncoder finds EncodeCopyRect for this rectangle.
    r.kind = Kind::kCopyRect;
    r.srcX = srcX;
    r.srcY = srcY;
    return r;
}

UpdateRect UpdateRect::XCursor(const RfbCursorShape& shape) {
    UpdateRect r;
    r.kind = Kind::kXCursor;
    r.encoding = rfbenc::kXCursor;
    r.cursor = shape;
    r.x = shape.hotX;
    r.y = shape.hotY;
    r.w = shape.width;
    r.h = shape.height;
    return r;
}

UpdateRect UpdateRect::RichCursor(const RfbCursorShape& shape) {
    // The kind and encoding are overwritten; the hot spot and size stay as XCursor set them.
    UpdateRect r = XCursor(shape);
    r.kind = Kind::kRichCursor;
    r.encoding = rfbenc::kRichCursor;
    return r;
}

UpdateRect UpdateRect::NoCursor() {
    return XCursor(RfbCursorShape{});
}

UpdateRect UpdateRect::PointerPos(std::uint16_t x, std::uint16_t y) {
    UpdateRect r;
    r.kind = Kind::kPointerPos;
    r.encoding = rfbenc::kPointerPos;
    r.x = x;
    r.y = y;
    return r;
}

UpdateRect UpdateRect::LastRect() {
    UpdateRect r;
    r.kind = Kind::kLastRect;
    r.encoding = rfbenc::kLastRect;
    return r;
}

UpdateRect UpdateRect::NewSize(std::uint16_t w, std::uint16_t h) {
    UpdateRect r;
    r.kind = Kind::kNewSize;
    r.encoding = rfbenc::kNewSize;
    r.w = w;
    r.h = h;
    return r;
}

UpdateRect UpdateRect::Bytes(std::string bytes) {
    UpdateRect r;
    r.kind = Kind::kBytes;
    r.bytes = std::move(bytes);
    return r;
}

UpdateRect UpdateRect::Header(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                              std::int32_t encoding, std::string body) {
    // The kind stays kBytes, as Bytes set it. The fields only repeat the values the header in
    // `bytes` was built from.
    UpdateRect r = Bytes(RectHeader(x, y, w, h, encoding) + body);
    r.encoding = encoding;
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    return r;
}

const RectEncoder* FindEncoder(std::int32_t encoding) {
    const auto& table = Encoders();
    auto it = table.find(encoding);
    // The pointer stays valid for the whole run, because the table is never changed after it is
    // built.
    return it == table.end() ? nullptr : &it->second;
}

// Bytes are written most significant first, so 0x0102 becomes 01 02.
std::string RfbU16(std::uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

std::string RfbU32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}

std::string RectHeader(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                       std::int32_t encoding) {
    // The header is four 16-bit values and then the encoding as 32 bits in two's complement, 12
    // bytes in all. For example, -239 is written as FF FF FF 11.
    return RfbU16(x) + RfbU16(y) + RfbU16(w) + RfbU16(h) +
           RfbU32(static_cast<std::uint32_t>(encoding));
}

std::string EncodeRaw(const EncodeContext& context, const UpdateRect& rect) {
    std::string out;
    out.reserve(static_cast<std::size_t>(rect.w) * rect.h * context.format.BytesPerPixel());
    for (int row = 0; row < rect.h; ++row) {
        for (int col = 0; col < rect.w; ++col) {
            // Rows go from top to bottom and left to right, each pixel in the client's format.
            std::uint32_t rgb = context.model.Pixel(rect.x + col, rect.y + row);
            context.format.AppendPixel(context.format.FromRgb(rgb), out);
        }
    }
    return out;
}

std::string EncodeCopyRect(const EncodeContext&, const UpdateRect& rect) {
    // The body is only the 4-byte source position.
    return RfbU16(rect.srcX) + RfbU16(rect.srcY);
}

std::string PackBitmap(const std::vector<std::uint8_t>& bits, int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    // Each row is padded to whole bytes; a width of 10 gives 2 bytes per row, with the unused low
    // bits zero.
    std::size_t rowBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::string out(rowBytes * static_cast<std::size_t>(height), '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * width + x;
            // Any nonzero value sets the bit, and values missing from `bits` stay clear. For
            // example, x = 9 sets 0x40 in the row's second byte.
            if (i < bits.size() && bits[i]) {
                out[y * rowBytes + x / 8] =
                    static_cast<char>(out[y * rowBytes + x / 8] | (0x80 >> (x % 8)));
            }
        }
    }
    return out;
}

std::string EncodeXCursorBody(const RfbCursorShape& shape) {
    // A zero-sized shape gets an empty body.
    if (shape.width == 0 || shape.height == 0) {
        return {};
    }
    std::string out;
    // Foreground and then background are written as three bytes each, R, G, B, whatever the
    // client's format. The source bitmap follows, then the mask.
    for (std::uint32_t c : {shape.foreground, shape.background}) {
        out += static_cast<char>((c >> 16) & 0xFF);
        out += static_cast<char>((c >> 8) & 0xFF);
        out += static_cast<char>(c & 0xFF);
    }
    out += PackBitmap(shape.source, shape.width, shape.height);
    out += PackBitmap(shape.mask, shape.width, shape.height);
    return out;
}

std::string EncodeRichCursorBody(const RfbCursorShape& shape, const RfbPixelFormat& format) {
    if (shape.width == 0 || shape.height == 0) {
        return {};
    }
    std::string out;
    std::size_t n = static_cast<std::size_t>(shape.width) * shape.height;
    for (std::size_t i = 0; i < n; ++i) {
        // Colours missing from the shape are sent as black.
        std::uint32_t rgb = i < shape.colours.size() ? shape.colours[i] : 0;
        format.AppendPixel(format.FromRgb(rgb), out);
    }
    // Only the mask follows the pixels; RichCursor has no source bitmap.
    out += PackBitmap(shape.mask, shape.width, shape.height);
    return out;
}

}  // namespace qvtest
