// Tight (encoding 7): per rectangle a fill colour, a JPEG image, or filtered pixel rows
// (copy, palette or gradient) that come raw when shorter than 12 bytes and otherwise
// through one of four zlib streams that persist across rectangles until the server
// resets them with a bit of the control byte.
//
// One TightDecoder per session holds the streams, the filter state and the work
// buffers, so nothing is allocated per rectangle once the buffers have grown. Data
// errors are reported through the LogSink (one line, newline included) and end the
// rectangle; the session goes on. A rectangle that this decoder cannot hold (gradient
// or JPEG wider than 2048 pixels) or follow (a depth other than 8, 16 or 32 bits per
// pixel) throws DecodeError, which ends the session.
//
// The decoder spans three files: Tight.cpp (the rectangle and its streams),
// TightFilters.cpp (filters and row conversion) and TightJpeg.cpp (the JPEG path).
//
// Threads: one decoder is used by one thread (the session's reader). Rows are drawn
// inside DrawScope brackets: per batch of inflated rows, for the whole rectangle when
// filling, for raw data and for JPEG.
#pragma once

#include <zlib.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encodings/Decoder.h"

namespace encodings {

class TightDecoder {
public:
    using LogSink = std::function<void(const std::string& line)>;

    // Gradient rows and JPEG rows are limited to this many pixels.
    static constexpr int kMaxGradientWidth = 2048;
    // The work area split between filtered input and colours.
    static constexpr std::size_t kWorkArea = 409600;
    // Compressed data is fed to zlib in pieces of at most this many bytes.
    static constexpr std::size_t kInputChunk = 512;

    TightDecoder();
    ~TightDecoder();
    TightDecoder(const TightDecoder&) = delete;
    TightDecoder& operator=(const TightDecoder&) = delete;

    // One rectangle: control byte and body.
    DecodeOutcome Decode(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                         const LogSink& log);
    // The JPEG body alone (compact length and image), after a control byte of type 9.
    DecodeOutcome DecodeJpeg(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                             const LogSink& log);

    // 1 to 3 bytes, 7 + 7 + 8 bits, at most 4194303.
    static std::uint32_t ReadCompactLength(ByteReader& in);

    // True while stream i (0 to 3) holds history.
    bool StreamActive(int i) const { return active_[static_cast<std::size_t>(i)]; }

    // The work-area split for `bitsPixel` bits of filtered data per pixel: bytes of
    // filtered input, the rest holds colours.
    static std::size_t InputShare(int bitsPixel);

private:
    enum class Filter { kCopy, kPalette, kGradient };

    // Ends the streams whose reset bits are set in `control`; false (logged) when one
    // cannot be ended.
    bool ResetStreams(int control, const LogSink& log);
    // Creates stream s on its first use; false (logged) when zlib cannot.
    bool OpenStream(std::size_t s, const LogSink& log);
    // The compressed body: compact length, then data of stream s inflated a chunk at a
    // time and its rows drawn as they complete.
    void InflateRows(ByteReader& in, DrawTarget& target, const RectHeader& rect,
                     const platform::Rect& visible, std::size_t s, std::size_t rowSize,
                     int bitsPixel, const LogSink& log);
    // Reads the filter of a basic rectangle of control `type` and sets it up for rows of
    // `width` pixels; returns bits per pixel of filtered data, or 0 (logged) when the
    // filter is unknown or its palette is wrong.
    int SelectFilter(ByteReader& in, int type, int width, const LogSink& log);
    bool ReadColour(ByteReader& in, Colour& colour);
    int SetupCopyFilter(int width);
    int SetupPaletteFilter(ByteReader& in, int width);
    int SetupGradientFilter(int width);
    // `rows` rows of filtered data from `data`, converted and drawn as rows
    // first..first+rows-1 of the rectangle. Rows that lie wholly inside the target are
    // converted straight into it; the rest go through one row of colours_.
    void ConvertRows(DrawTarget& target, const RectHeader& rect, const platform::Rect& visible,
                     const std::uint8_t* data, std::size_t rowSize, int first, int rows);
    // One row of filtered data into `out` (width_ colours).
    void ConvertRow(const std::uint8_t* p, Colour* out);
    template <int Bytes>
    void ConvertCopy(const std::uint8_t* p, Colour* out);
    void ConvertCopyPacked(const std::uint8_t* p, Colour* out);
    void ConvertPalette(const std::uint8_t* p, Colour* out);
    template <int Bytes>
    void ConvertGradient(const std::uint8_t* p, Colour* out);
    template <bool kDisplay>
    void GradientPacked(const std::uint8_t* p, Colour* out);
    void ConvertGradientPacked(const std::uint8_t* p, Colour* out);
    void PrepareComponentTables(const PixelFormat& format);
    Colour Packed(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

    std::array<z_stream, 4> streams_{};
    std::array<bool, 4> active_{};

    // Set up per rectangle.
    const PixelConverter* pixels_ = nullptr;
    Filter filter_ = Filter::kCopy;
    int width_ = 0;
    int bitsPixel_ = 0;
    bool packed_ = false;
    std::array<Colour, 256> palette_{};
    int paletteSize_ = 0;
    std::vector<std::uint16_t> prevRow_;  // kMaxGradientWidth * 4 lanes
    std::vector<std::uint16_t> thisRow_;

    // Components to 8 bits for the gradient filter, per requested format.
    PixelFormat tableFormat_{};
    bool tablesValid_ = false;
    std::array<std::vector<std::uint8_t>, 3> componentTables_;

    std::array<std::uint8_t, kInputChunk> chunk_{};
    std::vector<std::uint8_t> input_;    // filtered data (the network buffer's part)
    std::vector<Colour> colours_;        // one converted row, for rows the target clips
    std::vector<Colour> gradientInput_;  // one packed gradient row's inputs, unfiltered
    std::vector<std::uint8_t> jpegData_;
    std::vector<Colour> jpegLine_;
};

// The session's decoder object: Tight with its own TightDecoder; its lines logged at level 0.
std::unique_ptr<Decoder> MakeTightDecoder();

}  // namespace encodings
