#include "tests/support/HostileScripts.h"

#include <utility>

#include "rfb/ClientConnection.h"
#include "tests/support/RfbEncodersTight.h"

namespace qvtest {

namespace {

// How long a script waits for a viewer that should end the session by itself; the server
// hangs up after it either way.
constexpr int kViewerEndsMs = 10000;
// The viewer's limits as its log states them.
constexpr std::uint32_t kCutMax = ClientConnection::kMaxCutText;
const std::string kCutLimit = " is over the limit of " + std::to_string(kCutMax) + " bytes";
constexpr const char* kClosedMidMessage = "Connection closed by the server after ";

std::string U8(int v) {
    return std::string(1, static_cast<char>(v));
}

std::string Zeros(std::size_t n) {
    return std::string(n, '\0');
}

// A view-mode message whose title the viewer logs: proof that it read on in step.
std::string InStep() {
    std::string msg(66, '\0');
    msg[0] = 12;
    msg[1] = 1;
    msg.replace(2, std::string(kInStepTitle).size(), kInStepTitle);
    return msg;
}

const std::string kInStepLog = std::string("title \"") + kInStepTitle + "\"";

// Sends the bytes and lets the viewer end the session (it must, on what it was sent).
RfbScript SendAndWait(std::string bytes) {
    return [bytes = std::move(bytes)](RfbServerSession& s) {
        s.SendRaw(bytes);
        s.WaitUntilGone(kViewerEndsMs);
    };
}

// Sends the bytes and hangs up at once: the viewer is left owed whatever they promised.
RfbScript SendAndHangUp(std::string bytes) {
    return [bytes = std::move(bytes)](RfbServerSession& s) { s.SendRaw(bytes); };
}

// Sends the bytes, then the in-step title, then hangs up.
RfbScript SendThenInStep(std::string bytes) {
    return SendAndHangUp(std::move(bytes) + InStep());
}

std::string CutText(std::uint32_t length, const std::string& text) {
    return std::string("\x03\0\0\0", 4) + RfbU32(length) + text;
}

// One rectangle header and its body.
std::string Rect(std::uint16_t x, std::uint16_t y, std::uint16_t w, std::uint16_t h,
                 std::int32_t encoding, const std::string& body = {}) {
    return RectHeader(x, y, w, h, encoding) + body;
}

std::string Pixel32(std::uint32_t rgb) {
    std::string p;
    RfbPixelFormat::Server32().AppendPixel(RfbPixelFormat::Server32().FromRgb(rgb), p);
    return p;
}

// A small real JPEG whose frame header claims width x height.
std::string JpegClaiming(std::uint16_t width, std::uint16_t height) {
    std::string jpeg = TightJpeg(std::vector<std::uint32_t>(16 * 16, 0x3366CC), 16, 16, 90);
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        const auto b = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) == 0xFF && b >= 0xC0 && b <= 0xC2) {
            jpeg.replace(i + 5, 2, RfbU16(height));
            jpeg.replace(i + 7, 2, RfbU16(width));
            break;
        }
    }
    return jpeg;
}

// A 16 x 16 Tight JPEG rectangle update with this JPEG data.
std::string JpegRect(const std::string& jpeg) {
    return HostileUpdate(
        1, Rect(0, 0, 16, 16, rfbenc::kTight,
                U8(0x90) + TightCompactLength(static_cast<std::uint32_t>(jpeg.size())) + jpeg));
}

// A zlib stream the viewer has not seen the start of: a fresh header where its stream
// expects more of the old one.
std::string FreshZlibRect(int encoding, const RfbPixelFormat& format) {
    EncoderState fresh;
    RfbFramebufferModel model(16, 16, 0x112233);
    const UpdateRect rect = UpdateRect::Encoded(encoding, 0, 0, 16, 16);
    return RectHeader(0, 0, 16, 16, encoding) +
           (*FindEncoder(encoding))(EncodeContext{format, model, fresh}, rect);
}

std::vector<HostileCase> CutTextCases() {
    return {
        {"cut_text_length_max",
         "Server clipboard text of 4294967295 bytes" + kCutLimit,
         {},
         SendAndWait(CutText(0xFFFFFFFFu, "abc"))},
        {"cut_text_length_max_minus_one",
         "Server clipboard text of 4294967294 bytes" + kCutLimit,
         {},
         SendAndWait(CutText(0xFFFFFFFEu, "abc"))},
        {"cut_text_one_past_limit",
         "Server clipboard text of " + std::to_string(kCutMax + 1) + " bytes" + kCutLimit,
         {},
         SendAndWait(CutText(kCutMax + 1, "abc"))},
        // At the limit it is taken whole, and handed on within the memory bound.
        {"cut_text_at_limit_sent_whole",
         kInStepLog,
         {},
         [](RfbServerSession& s) {
             // Made here, not with the table: every test program that lists the cases
             // would otherwise hold it.
             s.SendRaw(CutText(kCutMax, std::string(kCutMax, 'q')) + InStep());
         }},
        // Every byte a line end, which the desktop's clipboard spells with two.
        {"cut_text_at_limit_all_line_ends",
         kInStepLog,
         {},
         [](RfbServerSession& s) {
             s.SendRaw(CutText(kCutMax, std::string(kCutMax, '\n')) + InStep());
         }},
        // At the limit it is taken, but only what arrives is held.
        {"cut_text_at_limit_cut_short",
         kClosedMidMessage,
         {},
         SendAndHangUp(CutText(kCutMax, "only a few bytes"))},
    };
}

std::vector<HostileCase> StringCases() {
    HostileCase refusal{"failure_reason_length_max",
                        "Failure reason of 4294967295 bytes is over the limit",
                        {},
                        {}};
    refusal.config.securityType = 0;
    refusal.config.reasonLengthOverride = 0xFFFFFFFFu;

    HostileCase authReason{"auth_failure_reason_length_max",
                           "Failure reason of 4294967295 bytes is over the limit",
                           {},
                           {}};
    authReason.config.forcedSecurityResult = 1;
    authReason.config.reasonLengthOverride = 0xFFFFFFFFu;

    HostileCase name{
        "desktop_name_length_max", "Desktop name of 4294967295 bytes is over the limit", {}, {}};
    name.config.nameLengthOverride = 0xFFFFFFFFu;
    return {refusal, authReason, name};
}

std::vector<HostileCase> RectangleCases() {
    const std::string bg = Pixel32(0x102030);
    // The most rectangles an update can count, every one of them empty (a count kept in
    // 16 bits never passes 65535), then empty ones in each encoding that has a body
    // anyway, then the title: a viewer that loops on them never gets there.
    std::string zeroHeight;
    for (int i = 0; i < 65535; ++i) {
        zeroHeight += Rect(10, 10, 100, 0, rfbenc::kRaw);
    }
    std::string zeroSized;
    for (int i = 0; i < 100; ++i) {
        zeroSized += Rect(10, 10, 0, 100, rfbenc::kHextile);
        zeroSized += Rect(10, 10, 0, 0, rfbenc::kRRE, RfbU32(0) + bg);
        zeroSized += Rect(10, 10, 0, 7, rfbenc::kCopyRect, RfbU16(0) + RfbU16(0));
        zeroSized += Rect(10, 10, 9, 0, rfbenc::kTight, U8(0x80) + bg.substr(0, 3));
        zeroSized += Rect(10, 10, 0, 3, rfbenc::kZlib, RfbU32(0));
    }
    return {
        {"rre_count_wraps_area",
         "RRE rectangle 10x10 at 0,0 claims 4294967295 sub-rectangles",
         {},
         SendAndWait(HostileUpdate(1, Rect(0, 0, 10, 10, rfbenc::kRRE, RfbU32(0xFFFFFFFFu) + bg)))},
        {"corre_count_wraps_area",
         "CoRRE rectangle 65535x65535 at 0,0 claims 4294967295 sub-rectangles",
         {},
         SendAndWait(
             HostileUpdate(1, Rect(0, 0, 65535, 65535, rfbenc::kCoRRE, RfbU32(0xFFFFFFFFu) + bg)))},
        // count x size past 2^32 and 2^64 both: 65535 Raw rectangles of 65535 x 65535.
        {"raw_count_times_size_overflows",
         kClosedMidMessage,
         {},
         SendAndHangUp(HostileUpdate(65535, Rect(0, 0, 65535, 65535, rfbenc::kRaw, Zeros(4096))))},
        {"hextile_huge_rectangle",
         kClosedMidMessage,
         {},
         SendAndHangUp(HostileUpdate(1, Rect(0, 0, 65535, 65535, rfbenc::kHextile, U8(0))))},
        {"zlib_length_max",
         kClosedMidMessage,
         {},
         SendAndHangUp(
             HostileUpdate(1, Rect(0, 0, 65535, 65535, rfbenc::kZlib, RfbU32(0xFFFFFFFFu))))},
        {"zero_sized_rectangles",
         kInStepLog,
         {},
         SendThenInStep(HostileUpdate(65535, zeroHeight) + HostileUpdate(500, zeroSized))},
        {"copyrect_source_outside",
         "CopyRect 50x50 from 65500,65500 to 0,0 reaches beyond the framebuffer",
         {},
         SendThenInStep(HostileUpdate(
             2, Rect(0, 0, 50, 50, rfbenc::kCopyRect, RfbU16(65500) + RfbU16(65500)) +
                    Rect(620, 460, 65535, 65535, rfbenc::kCopyRect, RfbU16(630) + RfbU16(470))))},
        {"unknown_encoding",
         "Unknown encoding 305419896 - not supported!",
         {},
         SendAndHangUp(HostileUpdate(1, Rect(0, 0, 8, 8, 0x12345678)))},
    };
}

std::vector<HostileCase> CursorCases() {
    const std::string huge = "Cursor shape 65535x65535 is larger than the limit of 4194304 pixels";
    return {
        {"rich_cursor_huge",
         huge,
         {},
         SendAndWait(HostileUpdate(1, Rect(0, 0, 65535, 65535, rfbenc::kRichCursor)))},
        {"x_cursor_huge",
         huge,
         {},
         SendAndWait(HostileUpdate(1, Rect(0, 0, 65535, 65535, rfbenc::kXCursor)))},
        // Rows of (w + 7) / 8 bytes where w + 7 wraps in 16 bits.
        {"x_cursor_width_wraps",
         kClosedMidMessage,
         {},
         SendAndHangUp(HostileUpdate(1, Rect(0, 0, 65535, 1, rfbenc::kXCursor, Zeros(6))))},
        {"rich_cursor_at_limit_cut_short",
         kClosedMidMessage,
         {},
         SendAndHangUp(HostileUpdate(1, Rect(0, 0, 2048, 2048, rfbenc::kRichCursor, Zeros(64))))},
    };
}

std::vector<HostileCase> SizeCases() {
    HostileCase hugeInit{"server_init_65535_square",
                         "A local image of 65535 x 65535 is larger than the limit",
                         {},
                         {}};
    hugeInit.config.width = 65535;
    hugeInit.config.height = 65535;
    return {
        {"new_size_65535_square",
         "A local image of 65535 x 65535 is larger than the limit",
         {},
         SendAndWait(HostileUpdate(1, Rect(0, 0, 65535, 65535, rfbenc::kNewSize)))},
        // An empty framebuffer is a size like any other: updates to it draw nothing.
        {"new_size_empty",
         kInStepLog,
         {},
         SendThenInStep(
             HostileUpdate(1, Rect(0, 0, 0, 0, rfbenc::kNewSize)) +
             HostileUpdate(4, Rect(1, 1, 2, 2, rfbenc::kRichCursor, Zeros(2 * 2 * 4 + 2)) +
                                  Rect(5, 5, 0, 0, rfbenc::kPointerPos) +
                                  Rect(0, 0, 4, 4, rfbenc::kRaw, Zeros(64)) +
                                  Rect(0, 0, 4, 4, rfbenc::kCopyRect, Zeros(4))))},
        hugeInit,
    };
}

std::vector<HostileCase> MessageCases() {
    std::string colourMap = std::string("\x01\0", 2) + RfbU16(250) + RfbU16(65535);
    // The server stops in the middle of the desktop name and says nothing more: only the
    // viewer's own limit on the handshake ends the wait.
    HostileCase stall{"stall_in_server_init",
                      "Handshake timed out after 30000 ms waiting for the desktop name",
                      {},
                      {}};
    stall.config.desktopName = "abc";
    stall.config.nameLengthOverride = 100;
    stall.config.holdMs = 90000;
    return {
        stall,
        {"colour_map_past_256",
         "SetColourMapEntries read but not supported",
         {},
         SendAndWait(colourMap + Zeros(6 * 16))},
        {"unknown_message_types",
         "Unknown message type xff",
         {},
         SendAndHangUp(std::string("\x7f\x80\xfe\xff\x04\x0b", 6))},
    };
}

std::vector<HostileCase> CompressedCases() {
    const RfbPixelFormat format = RfbPixelFormat::Server32();
    const std::string garbage = "this is not a zlib stream at all, not even close!";
    std::vector<HostileCase> cases = {
        {"zlib_corrupt", "zlib inflate error: -3", {},
         SendThenInStep(HostileUpdate(
             1, Rect(0, 0, 16, 16, rfbenc::kZlib,
                     RfbU32(static_cast<std::uint32_t>(garbage.size())) + garbage)))},
        {"tight_corrupt", "zlib inflate() error", {},
         SendThenInStep(HostileUpdate(
             1, Rect(0, 0, 16, 16, rfbenc::kTight,
                     U8(0x00) + TightCompactLength(static_cast<std::uint32_t>(garbage.size())) +
                         garbage)))},
        // A gradient over one-pixel-wide rectangles, in a row of its own and compressed.
        {"tight_gradient_one_pixel_wide", kInStepLog, {},
         [](RfbServerSession& s) {
             s.Model().FillRect(0, 0, 1, 200, 0x336699);
             s.Model().FillRect(5, 0, 1, 2, 0x996633);
             std::vector<UpdateRect> rects;
             for (auto [x, h] : {std::pair<int, int>{0, 200}, {5, 2}, {9, 1}}) {
                 UpdateRect r = UpdateRect::Encoded(rfbenc::kTight, static_cast<std::uint16_t>(x),
                                                    0, 1, static_cast<std::uint16_t>(h));
                 r.params["type"] = 6;
                 rects.push_back(r);
             }
             s.SendUpdate(rects, UpdateMode::kSendNow);
             s.SendRaw(InStep());
         }},
        // Past what the JPEG library takes at all, and within it but not the rectangle's.
        {"tight_jpeg_claims_65535_square", "Tight Encoding: JPEG error: ", {},
         SendThenInStep(JpegRect(JpegClaiming(65535, 65535)))},
        {"tight_jpeg_claims_60000_square", "Tight Encoding: Wrong JPEG data received.", {},
         SendThenInStep(JpegRect(JpegClaiming(60000, 60000)))},
        {"tight_jpeg_rectangle_65535_wide", "JPEG Tight rectangle wider than 2048 pixels", {},
         [](RfbServerSession& s) {
             const std::string jpeg = JpegClaiming(65535, 1);
             s.SendRaw(HostileUpdate(
                 1, Rect(0, 0, 65535, 1, rfbenc::kTight,
                         U8(0x90) + TightCompactLength(static_cast<std::uint32_t>(jpeg.size())) +
                             jpeg)));
             s.WaitUntilGone(kViewerEndsMs);
         }},
        // Every Tight stream reset by the server before each of its rectangles: the
        // viewer must restart each one too and draw them all.
        {"tight_every_stream_reset", kInStepLog, {},
         [](RfbServerSession& s) {
             for (int round = 0; round < 3; ++round) {
                 std::vector<UpdateRect> rects;
                 for (int stream = 0; stream < 4; ++stream) {
                     s.Model().FillRect(stream * 20, 0, 20, 20, 0x010203u * (stream + round + 1));
                     s.Model().SetPixel(stream * 20, 0, 0xFFFFFF);
                     UpdateRect r = UpdateRect::Encoded(
                         rfbenc::kTight, static_cast<std::uint16_t>(stream * 20), 0, 20, 20);
                     r.params["type"] = 0;
                     r.params["stream"] = stream;
                     r.params["reset"] = 0x0F;
                     rects.push_back(r);
                 }
                 s.SendUpdate(rects, UpdateMode::kSendNow);
             }
             s.SendRaw(InStep());
         }},
    };
    // Streams the server restarted without telling: a fresh zlib header in the middle of
    // the viewer's stream, for the Zlib stream and for each of the four Tight streams.
    cases.push_back(
        {"zlib_stream_restarted", "zlib inflate error", {}, [format](RfbServerSession& s) {
             s.SendUpdate({UpdateRect::Encoded(rfbenc::kZlib, 0, 0, 16, 16)}, UpdateMode::kSendNow);
             s.SendRaw(HostileUpdate(1, FreshZlibRect(rfbenc::kZlib, format)) + InStep());
         }});
    cases.push_back(
        {"tight_streams_restarted", "zlib inflate() error", {}, [format](RfbServerSession& s) {
             s.Model().FillRect(0, 0, 64, 16, 0x445566);
             s.Model().SetPixel(3, 3, 0xFFFFFF);
             for (int stream = 0; stream < 4; ++stream) {
                 UpdateRect r = UpdateRect::Encoded(rfbenc::kTight, 0, 0, 64, 16);
                 r.params["type"] = 0;
                 r.params["stream"] = stream;
                 s.SendUpdate({r}, UpdateMode::kSendNow);
                 // The same data again from a stream begun afresh.
                 EncoderState fresh;
                 s.SendRaw(
                     HostileUpdate(1, RectHeader(0, 0, 64, 16, rfbenc::kTight) +
                                          EncodeTight(EncodeContext{format, s.Model(), fresh}, r)));
             }
             s.SendRaw(InStep());
         }});
    return cases;
}

}  // namespace

std::string HostileUpdate(std::uint16_t count, const std::string& rects) {
    return std::string("\0\0", 2) + RfbU16(count) + rects;
}

std::vector<HostileCase> HostileCases() {
    std::vector<HostileCase> all;
    for (auto group : {CutTextCases, StringCases, RectangleCases, CursorCases, SizeCases,
                       MessageCases, CompressedCases}) {
        for (HostileCase& c : group()) {
            if (c.config.holdMs < 0) {
                c.config.holdMs = 0;
            }
            all.push_back(std::move(c));
        }
    }
    return all;
}

}  // namespace qvtest
