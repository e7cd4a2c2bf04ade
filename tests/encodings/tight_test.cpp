// The Tight decoder alone: bytes from the test server's encoder (or written by hand for
// what no encoder sends) in, a surface out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "encodings/Tight.h"
#include "platform/Surface.h"
#include "tests/support/RfbEncodersTight.h"

namespace {

using encodings::BufferReader;
using encodings::PixelConverter;
using encodings::RectHeader;
using encodings::SurfaceTarget;
using encodings::TightDecoder;
using qvtest::RfbPixelFormat;

RfbPixelFormat Packed32() {
    return RfbPixelFormat::Server32();  // depth 24, maxima 255: packed mode
}
RfbPixelFormat Unpacked32() {
    RfbPixelFormat f = RfbPixelFormat::Server32();
    f.depth = 32;
    return f;
}

PixelFormat ToDecoderFormat(const RfbPixelFormat& f) {
    const auto bytes = f.ToBytes();
    return PixelFormat::FromWire(bytes.data());
}

RectHeader Rect(int x, int y, int w, int h) {
    RectHeader r;
    r.x = static_cast<std::uint16_t>(x);
    r.y = static_cast<std::uint16_t>(y);
    r.w = static_cast<std::uint16_t>(w);
    r.h = static_cast<std::uint16_t>(h);
    r.encoding = 7;
    return r;
}

// A decoder, a surface and a server model in one format, with the log lines kept.
class TightFixture {
public:
    explicit TightFixture(const RfbPixelFormat& format, int width = 320, int height = 240)
        : format_(format),
          pixels_(ToDecoderFormat(format), false),
          surface_(width, height),
          target_(surface_, pixels_),
          model_(width, height) {}

    qvtest::RfbFramebufferModel& Model() { return model_; }
    platform::Surface& Surface() { return surface_; }
    SurfaceTarget& Target() { return target_; }
    std::vector<std::string> log;
    TightDecoder decoder;

    std::string Encode(const RectHeader& r, std::map<std::string, int> params = {}) {
        qvtest::UpdateRect u = qvtest::UpdateRect::Encoded(7, r.x, r.y, r.w, r.h);
        u.params = std::move(params);
        qvtest::EncodeContext context{format_, model_, state_};
        return qvtest::EncodeTight(context, u);
    }
    // Decodes `bytes` as one rectangle; returns the bytes left unread.
    std::size_t Decode(const RectHeader& r, const std::string& bytes) {
        BufferReader in(bytes.data(), bytes.size());
        decoder.Decode(in, target_, r, [&](const std::string& line) { log.push_back(line); });
        return in.Remaining();
    }
    // Encodes the model's rectangle, decodes it, and expects the whole stream used.
    void RoundTrip(const RectHeader& r, std::map<std::string, int> params = {}) {
        EXPECT_EQ(Decode(r, Encode(r, std::move(params))), 0u);
    }
    // Pixels of the surface that differ from the model as the client shows it.
    int Mismatches(int tolerance = 0) const {
        int bad = 0;
        for (int y = 0; y < surface_.Height(); ++y) {
            for (int x = 0; x < surface_.Width(); ++x) {
                const std::uint32_t want = format_.Quantise(model_.Pixel(x, y));
                const std::uint32_t got = surface_.GetPixel(x, y);
                for (int shift = 0; shift <= 16; shift += 8) {
                    const int d = static_cast<int>((want >> shift) & 0xFF) -
                                  static_cast<int>((got >> shift) & 0xFF);
                    if (d > tolerance || -d > tolerance || (got >> 24) != 0) {
                        ++bad;
                        break;
                    }
                }
            }
        }
        return bad;
    }

private:
    RfbPixelFormat format_;
    PixelConverter pixels_;
    platform::Surface surface_;
    SurfaceTarget target_;
    qvtest::RfbFramebufferModel model_;
    qvtest::EncoderState state_;
};

void Paint(qvtest::RfbFramebufferModel& m) {
    m.Noise(0, 0, 320, 120, 7);
    m.HorizontalGradient(0, 120, 320, 60, 0x102030, 0xF0C080);
    m.FillRect(0, 180, 320, 60, 0xFFFFFF);
    m.DrawText(4, 184, "Tight text 0123", 0x000000, 2);
    m.FillRect(200, 200, 40, 30, 0x3366CC);
    // Random colours, so that predictions leave the component range at both ends.
    std::mt19937 random(11);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 60; ++x) {
            m.SetPixel(250 + x, y, random() & 0xFFFFFF);
        }
    }
}

TEST(TightDecoder, EveryFilterDecodesToTheModelAtEveryFormat) {
    const struct {
        const char* name;
        RfbPixelFormat format;
    } formats[] = {{"8", RfbPixelFormat::Client8()},
                   {"16", RfbPixelFormat::Client16()},
                   {"32", Unpacked32()},
                   {"packed", Packed32()}};
    // type: 0 copy, 4 copy with filter byte, 5 palette, 6 gradient, 8 fill; -1 chooses.
    const struct {
        RectHeader rect;
        int type;
    } rects[] = {
        {Rect(0, 0, 320, 120), 0},     // noise, many 512-byte chunks, rows split across outputs
        {Rect(0, 120, 320, 60), 6},    // gradient
        {Rect(0, 0, 160, 120), 6},     // gradient over noise
        {Rect(0, 180, 200, 60), -1},   // text: two-colour palette, 1-bit rows
        {Rect(180, 180, 140, 60), 5},  // three colours: 8-bit indices
        {Rect(3, 182, 45, 20), 5},     // two colours, rows ending in a part byte
        {Rect(200, 200, 40, 30), 8},   // fill
        {Rect(10, 130, 2, 1), 4},      // few bytes: raw, no zlib
        {Rect(17, 140, 3, 1), 0},     {Rect(1, 1, 7, 1), 6},
        {Rect(300, 100, 20, 20), 4},  {Rect(240, 0, 80, 50), 6},
    };
    for (const auto& f : formats) {
        for (bool rowsOffered : {true, false}) {
            TightFixture t(f.format);
            t.Target().SetRowsOffered(rowsOffered);
            Paint(t.Model());
            for (const auto& r : rects) {
                t.RoundTrip(r.rect, {{"type", r.type}});
            }
            EXPECT_EQ(t.Mismatches(), 0) << f.name << " rows " << rowsOffered;
            // The whole image after resetting every stream on both sides, then every
            // rectangle again over the restarted streams.
            t.RoundTrip(Rect(0, 0, 320, 240), {{"type", 0}, {"reset", 0x0F}});
            t.Surface().Fill(platform::Rect{0, 0, 320, 240}, 0);
            for (const auto& r : rects) {
                t.RoundTrip(r.rect, {{"type", r.type}});
            }
            EXPECT_EQ(t.Mismatches(), 0) << f.name << " rows " << rowsOffered;
            EXPECT_TRUE(t.log.empty()) << f.name << ": " << t.log.front();
        }
    }
}

TEST(TightDecoder, CompactLengths) {
    const struct {
        std::string bytes;
        std::uint32_t value;
    } cases[] = {{"\x05", 5},
                 {"\x90\x01", 144},
                 {"\xFF\x7F", 16383},
                 {"\xFF\xFF\xFF", 4194303},
                 {std::string("\x80\x80\x01", 3), 16384}};
    for (const auto& c : cases) {
        BufferReader in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(TightDecoder::ReadCompactLength(in), c.value);
        EXPECT_EQ(in.Remaining(), 0u);
        EXPECT_EQ(qvtest::TightCompactLength(c.value), c.bytes);
    }
    EXPECT_EQ(TightDecoder::InputShare(8), 81920u);
    EXPECT_EQ(TightDecoder::InputShare(32), 204800u);
    EXPECT_EQ(TightDecoder::InputShare(1), 12412u);
}

TEST(TightDecoder, ResetBitsEndOnlyActiveStreams) {
    TightFixture t(Unpacked32());
    Paint(t.Model());
    t.RoundTrip(Rect(0, 0, 64, 8), {{"type", 0}, {"stream", 1}});
    EXPECT_TRUE(t.decoder.StreamActive(1));
    // 0x82: stream 1 ended, the rectangle is a fill.
    EXPECT_EQ(t.Decode(Rect(0, 0, 4, 4), std::string("\x82\x01\x02\x03\x00", 5)), 0u);
    EXPECT_FALSE(t.decoder.StreamActive(1));
    EXPECT_EQ(t.Surface().GetPixel(3, 3), 0x030201u);
    // 0x0F with no stream active: nothing happens; a copy rectangle on stream 0 follows.
    const std::string body = t.Encode(Rect(0, 0, 64, 8), {{"type", 0}, {"reset", 0x0F}});
    ASSERT_EQ(static_cast<std::uint8_t>(body[0]), 0x0F);
    EXPECT_EQ(t.Decode(Rect(0, 0, 64, 8), body), 0u);
    EXPECT_TRUE(t.decoder.StreamActive(0));
    EXPECT_TRUE(t.log.empty());
}

TEST(TightDecoder, DataErrorsAreLoggedAndEndTheRectangle) {
    const struct {
        std::string bytes;
        std::size_t left;  // bytes the decoder leaves unread
        const char* line;
    } cases[] = {
        {std::string("\xA0\x01\x02", 3), 2, "T encoding: bad subencoding value received.\n"},
        {std::string("\x40\x03\x00", 3), 1, "T encoding: unknown filter code received.\n"},
        {std::string("\x40\x01\x00\x01\x02\x03\x04", 7), 4,
         "T encoding: error receiving palette.\n"},
        {std::string("\x00\x00", 2), 0, "T encoding: bad data received from server.\n"},
        {std::string("\x90\x00", 2), 0, "Incorrect data received from the server.\n"},
        // Not zlib data: the rest of the compressed bytes is read past.
        {std::string("\x00\x05\xFF\xFF\xFF\xFF\xFF", 7), 0, "zlib inflate() error: "},
    };
    for (const auto& c : cases) {
        TightFixture t(Unpacked32());
        EXPECT_EQ(t.Decode(Rect(0, 0, 16, 16), c.bytes), c.left) << c.line;
        ASSERT_EQ(t.log.size(), 1u) << c.line;
        EXPECT_EQ(t.log[0].rfind(c.line, 0), 0u) << t.log[0];
    }
}

TEST(TightDecoder, DepthItCannotFollowEndsTheSessionBeforeReading) {
    // Nothing says how long the data is: reading on would take it for the next header.
    RfbPixelFormat f24 = RfbPixelFormat::Server32();
    f24.bitsPerPixel = 24;
    TightFixture t24(f24);
    const std::string fill("\x80\x01\x02\x03", 4);
    BufferReader in(fill.data(), fill.size());
    EXPECT_THROW(t24.decoder.Decode(in, t24.Target(), Rect(0, 0, 4, 4),
                                    [&](const std::string& line) { t24.log.push_back(line); }),
                 encodings::DecodeError);
    EXPECT_EQ(in.Remaining(), 4u);
    EXPECT_EQ(t24.log, std::vector<std::string>{"Invalid number of bits per pixel: 24\n"});
}

TEST(TightDecoder, ShortAndLongStreamsDrawOnlyTheRowsOfTheRectangle) {
    TightFixture t(Packed32(), 64, 64);
    t.Model().Noise(0, 0, 64, 64, 3);
    // Three rows short: the rows that came are drawn, the rest is untouched.
    EXPECT_EQ(t.Decode(Rect(0, 0, 64, 20), t.Encode(Rect(0, 0, 64, 20), {{"dropRows", 3}})), 0u);
    EXPECT_EQ(t.log, std::vector<std::string>{"T encoding: wrong number of scan lines.\n"});
    EXPECT_EQ(t.Surface().GetPixel(63, 16), t.Model().Pixel(63, 16));
    EXPECT_EQ(t.Surface().GetPixel(0, 17), 0u);
    // Data for 20 rows sent with a header of 10: rows 10 to 19 are not drawn.
    t.log.clear();
    EXPECT_EQ(t.Decode(Rect(0, 30, 64, 10), t.Encode(Rect(0, 30, 64, 20), {{"type", 0}})), 0u);
    EXPECT_EQ(t.log, std::vector<std::string>{"T encoding: wrong number of scan lines.\n"});
    EXPECT_EQ(t.Surface().GetPixel(5, 39), t.Model().Pixel(5, 39));
    EXPECT_EQ(t.Surface().GetPixel(5, 40), 0u);
}

TEST(TightDecoder, GradientFirstRowPredictsFromTheLeft) {
    TightFixture t(RfbPixelFormat::Client8(), 4, 1);
    EXPECT_EQ(t.Decode(Rect(0, 0, 2, 1), std::string("\x60\x02\x49\x49", 4)), 0u);
    // (1, 1, 1) and (2, 2, 2) of maxima (7, 7, 3).
    EXPECT_EQ(t.Surface().GetPixel(0, 0), (36u << 16) | (36u << 8) | 85u);
    EXPECT_EQ(t.Surface().GetPixel(1, 0), (72u << 16) | (72u << 8) | 170u);
}

TEST(TightDecoder, WideGradientAndJpegRectanglesEndTheSession) {
    TightFixture t(Packed32(), 8, 8);
    EXPECT_THROW(t.Decode(Rect(0, 0, 2049, 1), std::string("\x60\x02", 2)), encodings::DecodeError);
    EXPECT_THROW(t.Decode(Rect(0, 0, 2049, 1), std::string("\x90\x10", 2) + std::string(16, 0)),
                 encodings::DecodeError);
    // 2048 is still fine.
    t.Model().Resize(2048, 2);
    EXPECT_EQ(t.Decode(Rect(0, 0, 2048, 2), t.Encode(Rect(0, 0, 2048, 2), {{"type", 6}})), 0u);
    EXPECT_TRUE(t.log.empty());
}

TEST(TightDecoder, JpegDrawsWithinToleranceAndDamagedImagesAreSurvived) {
    for (bool rowsOffered : {true, false}) {
        TightFixture t(Packed32(), 96, 64);
        t.Target().SetRowsOffered(rowsOffered);
        t.Model().HorizontalGradient(0, 0, 96, 64, 0x204060, 0xE0C0A0);
        t.RoundTrip(Rect(0, 0, 96, 64), {{"type", 9}});
        EXPECT_EQ(t.Mismatches(12), 0);
        EXPECT_TRUE(t.log.empty());

        const std::string good = t.Encode(Rect(0, 0, 96, 64), {{"type", 9}});
        const std::string jpeg = good.substr(3);  // control byte and 2-byte length
        ASSERT_EQ(qvtest::TightCompactLength(static_cast<std::uint32_t>(jpeg.size())).size(), 2u);
        std::string corrupted = jpeg;
        for (std::size_t i = 2; i < 40 && i < corrupted.size(); ++i) {
            corrupted[i] = static_cast<char>(0xA5);  // the header's markers destroyed
        }
        const struct {
            const char* what;
            RectHeader rect;
            std::string data;
            const char* line;
        } cases[] = {
            {"wrong size", Rect(0, 0, 90, 64), jpeg, "Tight Encoding: Wrong JPEG data received.\n"},
            {"truncated", Rect(0, 0, 96, 64), jpeg.substr(0, jpeg.size() / 2), nullptr},
            {"truncated header", Rect(0, 0, 96, 64), jpeg.substr(0, 30),
             "Tight Encoding: JPEG error: "},
            {"corrupted", Rect(0, 0, 96, 64), corrupted, "Tight Encoding: JPEG error: "},
        };
        for (const auto& c : cases) {
            t.log.clear();
            t.Surface().Fill(platform::Rect{0, 0, 96, 64}, 0);
            // The damaged image, then a fill that must land: the stream stayed in step.
            const std::string bytes =
                "\x90" + qvtest::TightCompactLength(static_cast<std::uint32_t>(c.data.size())) +
                c.data + std::string("\x80\x11\x22\x33", 4);
            BufferReader in(bytes.data(), bytes.size());
            auto sink = [&](const std::string& line) { t.log.push_back(line); };
            t.decoder.Decode(in, t.Target(), c.rect, sink);
            t.decoder.Decode(in, t.Target(), Rect(90, 60, 6, 4), sink);
            EXPECT_EQ(in.Remaining(), 0u) << c.what;
            EXPECT_EQ(t.Surface().GetPixel(95, 63), 0x112233u) << c.what;
            if (c.line == nullptr) {
                EXPECT_TRUE(t.log.empty()) << c.what;
            } else {
                ASSERT_EQ(t.log.size(), 1u) << c.what;
                EXPECT_EQ(t.log[0].rfind(c.line, 0), 0u) << c.what << ": " << t.log[0];
            }
            if (c.rect.w != 96) {
                EXPECT_EQ(t.Surface().GetPixel(0, 0), 0u) << c.what;
            }
        }
    }
}

TEST(TightDecoder, ClippedRectanglesAreReadWholeAndDrawnInside) {
    TightFixture t(RfbPixelFormat::Client16(), 32, 32);
    qvtest::RfbFramebufferModel big(64, 64);
    big.Noise(0, 0, 64, 64, 1);
    t.Model().PutPixels(0, 0, 32, 32, big.GetPixels(16, 16, 32, 32));
    // The model is only 32 x 32: encode from a bigger model by hand.
    qvtest::EncoderState state;
    const RfbPixelFormat f = RfbPixelFormat::Client16();
    qvtest::EncodeContext context{f, big, state};
    for (int type : {0, 6, 9}) {
        qvtest::UpdateRect u = qvtest::UpdateRect::Encoded(7, 16, 16, 48, 48);
        u.params = {{"type", type}};
        const std::string bytes = qvtest::EncodeTight(context, u);
        encodings::DecodeOutcome outcome;
        BufferReader in(bytes.data(), bytes.size());
        outcome = t.decoder.Decode(in, t.Target(), Rect(16, 16, 48, 48),
                                   [&](const std::string& line) { t.log.push_back(line); });
        EXPECT_TRUE(outcome.clipped);
        EXPECT_EQ(in.Remaining(), 0u);
        if (type != 9) {
            EXPECT_EQ(t.Surface().GetPixel(31, 31), f.Quantise(big.Pixel(31, 31))) << type;
        }
    }
    EXPECT_TRUE(t.log.empty());
}

}  // namespace
