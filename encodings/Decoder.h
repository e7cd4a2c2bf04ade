// The interface every rectangle decoder is written against: a decoder reads its data
// from a ByteReader and draws into a DrawTarget, and never reaches back into the
// session or the UI, so each one can be tested and fuzzed alone.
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
#include <stdexcept>
#include <string>

#include "encodings/PixelConverter.h"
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

// Data that a decoder cannot follow; the session ends on it.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A read past the end of a byte buffer.
class ShortRead : public DecodeError {
public:
    ShortRead() : DecodeError("Short read") {}
};

class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Reads exactly n bytes or throws (never returns short).
    virtual void ReadExact(void* buffer, std::size_t n) = 0;
    // Reads and drops n bytes in bounded pieces.
    void Skip(std::uint64_t n);
    std::uint8_t U8();
    std::uint16_t U16();  // big-endian
    std::uint32_t U32();  // big-endian
};

// Reads from memory; throws ShortRead at the end.
class BufferReader : public ByteReader {
public:
    BufferReader(const void* data, std::size_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    void ReadExact(void* buffer, std::size_t n) override;
    std::size_t Remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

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

}  // namespace encodings
