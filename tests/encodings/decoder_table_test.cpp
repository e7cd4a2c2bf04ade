// The decoder table and the Decoder objects a session drives: one object per encoding,
// kept for the session; what the objects tell the log; and CopyRect's source prepared
// (the session's soft cursor hidden) before the copy reads it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encodings/Decoder.h"
#include "encodings/DecoderTable.h"
#include "encodings/PixelConverter.h"
#include "platform/Surface.h"
#include "tests/encodings/Formats.h"

namespace {

using qvtest::Header;

struct LinesLog : encodings::DecodeLog {
    void Line(int level, const std::string& text) override { lines.emplace_back(level, text); }
    std::vector<std::pair<int, std::string>> lines;
};

// Records the order of the calls the CopyRect decoder makes.
struct RecordingTarget : encodings::SurfaceTarget {
    using SurfaceTarget::SurfaceTarget;
    void PrepareSource(int x, int y, int w, int h) override {
        calls.push_back("prepare " + std::to_string(x) + "," + std::to_string(y) + " " +
                        std::to_string(w) + "x" + std::to_string(h));
    }
    void BeginDraw() override { calls.push_back("begin"); }
    std::vector<std::string> calls;
};

TEST(DecoderTableTest, EachEncodingHasOneObjectForTheSession) {
    encodings::DecoderSet set;
    for (std::int32_t e : {0, 1, 2, 4, 5, 6, 7, 8}) {
        SCOPED_TRACE(e);
        encodings::Decoder* decoder = set.Find(e);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(set.Find(e), decoder);  // state such as zlib streams carries over
    }
    EXPECT_NE(set.Find(2), set.Find(4));
    for (std::int32_t e : {3, 9, -239, -223, 16}) {
        EXPECT_EQ(set.Find(e), nullptr) << e;
    }
    // Another session has objects of its own.
    encodings::DecoderSet other;
    EXPECT_NE(other.Find(6), set.Find(6));
}

TEST(DecoderTableTest, ObjectsReportClippingAndUnsupportedDepthsToTheLog) {
    encodings::DecoderSet set;
    platform::Surface surface(8, 6);
    const encodings::PixelConverter p8(qvtest::k8, false);
    RecordingTarget target(surface, p8);
    LinesLog log;

    const std::string raw(4 * 2, '\x07');
    encodings::BufferReader rawIn(raw.data(), raw.size());
    set.Find(0)->Decode(rawIn, target, Header(6, 5, 4, 2, 0), log);
    EXPECT_EQ(rawIn.Remaining(), 0u);

    const std::string copy("\x00\x01\x00\x02", 4);
    encodings::BufferReader copyIn(copy.data(), copy.size());
    target.calls.clear();
    set.Find(1)->Decode(copyIn, target, Header(5, 4, 4, 3, 1), log);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"prepare 1,2 4x3", "begin"}));

    const encodings::PixelConverter odd(qvtest::Format(12, 0, 15, 15, 0, 4, 8), false);
    target.SetPixels(odd);
    const std::string twelve(2 * 2 * 2, '\0');
    encodings::BufferReader oddIn(twelve.data(), twelve.size());
    set.Find(0)->Decode(oddIn, target, Header(0, 0, 2, 2, 0), log);

    EXPECT_EQ(log.lines, (std::vector<std::pair<int, std::string>>{
                             {3,
                              "Rectangle 4x2 at 6,5 (encoding 0) reaches beyond the 8x6 "
                              "framebuffer; only the part inside is drawn\n"},
                             {3,
                              "CopyRect 4x3 from 1,2 to 5,4 reaches beyond the framebuffer; "
                              "only the part inside is copied\n"},
                             {0, "Invalid number of bits per pixel: 12\n"},
                         }));
}

}  // namespace
