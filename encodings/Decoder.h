// The interface every rectangle decoder is written against: a decoder reads its data
// from a ByteReader, draws into a DrawTarget and writes what is worth a log line to a
// DecodeLog, and never reaches back into the session or the UI, so each one can be
// tested and fuzzed alone. Each encoding is one Decoder object per session, made from
// the table in DecoderTable.cpp.
//
// Rectangles come from a peer and are checked against the target in 64-bit arithmetic
// before any pixel is touched. A rectangle reaching beyond the target is still read
// whole (the stream stays in step) and only its part inside the target is drawn; the
// decoder reports the clipping in its outcome so the caller can log it.
//
// Threads: a decoder runs on one thread (the session's reader). The target's BeginDraw
// and EndDraw bracket every stretch of drawing; the session's target takes its image
// lock there, so decoders hold the lock only while drawing, never while reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "encodings/PixelConverter.h"
#include "platform/ByteReader.h"
#include "platform/Surface.h"

namespace encodings {

// The 12-byte header before each rectangle of a FramebufferUpdate.
struct RectHeader {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t w = 0;
    std::uint16_t h = 0;
    std::int32_t encoding = 0;
};

// The reader and its errors are the platform's (shared with the session's own
// messages): DecodeError is data that a decoder cannot follow, and the session ends on
// it; ShortRead, one of them, is a read past the end of a byte buffer.
using platform::BufferReader;
using platform::ByteReader;
using DecodeError = platform::DataError;
using platform::ShortRead;

// What decoders draw into. Every operation is clipped to Width() x Height().
class DrawTarget {
public:
    virtual ~DrawTarget() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // The format pixels arrive in and how they become colours.
    virtual const PixelConverter& Pixels() const = 0;
    virtual void BeginDraw() {}
    virtual void EndDraw() {}
    // A block about to be read as the source of CopyRect, outside BeginDraw/EndDraw (the
    // session hides its soft cursor there, so the copy never carries the cursor along).
    virtual void PrepareSource(int /*x*/, int /*y*/, int /*w*/, int /*h*/) {}
    virtual void FillRect(int x, int y, int w, int h, Colour colour) = 0;
    virtual void SetPixel(int x, int y, Colour colour) = 0;
    // Overlap-safe copy of a block inside the target, as through a temporary block.
    // Only pixels whose source and destination both lie inside are copied.
    virtual void CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY) = 0;
    // Row y (0 <= y < Height()) for whole-row writes; null when the target has none,
    // and decoders then draw pixel by pixel with identical results.
    virtual Colour* Row(int y) = 0;
    // Row y and the distance in pixels from each row to the next, so that a block of
    // rows costs one call: row y + k is at the result + k * stride for y + k < Height().
    // Null (stride 0) when the target offers no rows; valid until EndDraw, like Row().
    virtual Colour* Rows(int /*y*/, std::ptrdiff_t& stride) {
        stride = 0;
        return nullptr;
    }
};

// Holds BeginDraw/EndDraw for a scope, also when an exception passes.
class DrawScope {
public:
    explicit DrawScope(DrawTarget& target) : target_(target) { target_.BeginDraw(); }
    ~DrawScope() { target_.EndDraw(); }
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;

private:
    DrawTarget& target_;
};

// A target over a surface (the session's local image, or a test's).
class SurfaceTarget : public DrawTarget {
public:
    SurfaceTarget(platform::Surface& surface, const PixelConverter& pixels)
        : surface_(surface), pixels_(&pixels) {}
    void SetPixels(const PixelConverter& pixels) { pixels_ = &pixels; }
    // Draw pixel by pixel (rows not offered): the reference path in tests.
    void SetRowsOffered(bool offered) { rowsOffered_ = offered; }

    int Width() const override { return surface_.Width(); }
    int Height() const override { return surface_.Height(); }
    const PixelConverter& Pixels() const override { return *pixels_; }
    void FillRect(int x, int y, int w, int h, Colour colour) override;
    void SetPixel(int x, int y, Colour colour) override;
    void CopyRect(int dstX, int dstY, int w, int h, int srcX, int srcY) override;
    Colour* Row(int y) override;
    Colour* Rows(int y, std::ptrdiff_t& stride) override;

protected:
    platform::Surface& surface_;

private:
    const PixelConverter* pixels_;
    bool rowsOffered_ = true;
};

// The part of a w x h block at (x, y) that lies inside a width x height area, found in
// 64-bit arithmetic. Empty when nothing is inside.
platform::Rect ClipToArea(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, int width,
                          int height);

// What a decoder did with a rectangle beyond the ordinary, for the caller's log.
struct DecodeOutcome {
    bool clipped = false;           // part of the rectangle lay outside the target
    bool unsupportedDepth = false;  // bits per pixel not drawable: data read, nothing drawn
};

// Where a decoder's lines for the diagnostic log go.
class DecodeLog {
public:
    virtual ~DecodeLog() = default;
    // One line (newline included) at a level, 0 the most important.
    virtual void Line(int level, const std::string& text) = 0;
    // A line formatted as by printf.
    void Print(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // The line for a rectangle of which only a part lay inside the target.
    void Clipped(const RectHeader& rect, const DrawTarget& target);
};

// A log that drops every line (fuzzing, benchmarks, tests that look only at pixels).
class DiscardLog : public DecodeLog {
public:
    void Line(int /*level*/, const std::string& /*text*/) override {}
};

// One encoding's decoder. A session holds one object per encoding, so whatever lasts from
// one rectangle to the next (zlib streams, work buffers) is the object's own.
class Decoder {
public:
    virtual ~Decoder() = default;
    // Reads the rectangle's data from `in` and draws it into `target`. Throws DecodeError
    // when the data cannot be followed, which ends the session.
    virtual void Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                        DecodeLog& log) = 0;
};

}  // namespace encodings
