// The scripted side of the loopback RFB server, checked against a bare client socket: what
// it records of client messages, the bytes of what it sends in the client's pixel format,
// request-driven sending, and the expected image that session tests compare with.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "tests/rfb/RawClient.h"
#include "tests/support/Ppm.h"
#include "tests/support/RfbEncoders.h"
#include "tests/support/RfbScript.h"
#include "tests/support/TempDir.h"

using namespace qvtest;

namespace {

// Reads a big-endian 16-bit value from two bytes starting at at, so the bytes 0x01 0x2C give 300.
// Each char goes through uint8_t first, so a byte such as 0xF0 is not sign-extended into the high
// bits. The caller must make sure both bytes exist.
std::uint16_t U16At(const std::string& s, size_t at) {
    return static_cast<std::uint16_t>(std::uint8_t(s[at]) << 8 | std::uint8_t(s[at + 1]));
}
// Same as U16At for four bytes, most significant byte first. The ServerInit reads below index up
// to offset 23, which is why the 24-byte size check comes before any call.
std::uint32_t U32At(const std::string& s, size_t at) {
    return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint32_t(std::uint8_t(s[at + 3]));
}

// A bare client: the 3.8 handshake with security None, then raw messages both ways.
class ScriptClient : public RawClient {
public:
    // Does the handshake in constructor order: version exchange, two 4-byte values that must be 1
    // and 0, a 25-byte zero write, then the 24-byte ServerInit. Ok() reports whether every step
    // matched; a failed step leaves width and height at 0.
    explicit ScriptClient(std::uint16_t port) : RawClient(port) {
        ok_ = Connected();
        if (!ok_) {
            return;
        }
        ok_ = Read(12) == "RFB 003.008\n";
        Write("RFB 003.008\n");
        // The && short-circuits, so after a version mismatch the two security reads are skipped
        // rather than blocking on data.
        ok_ = ok_ && U32At(Read(4), 0) == 1 && U32At(Read(4), 0) == 0;
        Write(std::string(25, '\0'));
        std::string init = Read(24);
        // Checking the size before the U16At and U32At calls keeps them inside the string when the
        // server hangs up early.
        ok_ = ok_ && init.size() == 24;
        if (ok_) {
            width = U16At(init, 0);
            height = U16At(init, 2);
            // The desktop name length sits at offset 20. Reading and discarding that many bytes
            // leaves the stream at the first server message, so later tests can read updates at
            // fixed offsets.
            Read(U32At(init, 20));
        }
    }
    bool Ok() const { return ok_; }

    // The message type 0 and three padding bytes form the leading four zero bytes, followed by the
    // 16-byte format. That is 20 bytes in all, which RecordsEveryClientMessage checks.
    void SetPixelFormat(const RfbPixelFormat& f) {
        auto b = f.ToBytes();
        Write(std::string(4, '\0') + std::string(b.begin(), b.end()));
    }
    // The braced init gives exactly two chars, type 3 and the incremental flag, followed by x, y,
    // w and h. The defaults ask for a 0x0 region at the origin.
    void Request(bool incremental, std::uint16_t x = 0, std::uint16_t y = 0, std::uint16_t w = 0,
                 std::uint16_t h = 0) {
        Write(std::string{3, incremental ? '\1' : '\0'} + RfbU16(x) + RfbU16(y) + RfbU16(w) +
              RfbU16(h));
    }

    // Filled from the ServerInit only when the handshake succeeded; otherwise both stay 0.
    int width = 0, height = 0;

private:
    bool ok_ = false;
};

RfbServerConfig SmallConfig(std::uint16_t w = 16, std::uint16_t h = 8) {
    RfbServerConfig config;
    config.width = w;
    config.height = h;
    return config;
}

// Without this mode, SendUpdate waits for an outstanding request, as
// UpdatesWaitForRequestsWhenAsked shows. Tests that read updates without requesting them need it.
RfbSessionOptions SendNow() {
    RfbSessionOptions options;
    options.mode = UpdateMode::kSendNow;
    return options;
}

// Decodes Raw pixels the way a client does, into the image (for comparing with Expected).
void DecodeRawInto(Image& image, const std::string& body, const RfbPixelFormat& f, int x, int y,
                   int w, int h) {
    // Walks rows top to bottom and pixels left to right, advancing at by BytesPerPixel. The body
    // must hold w*h*bpp bytes: an 8x4 rectangle at 16 bpp needs 64.
    size_t at = 0;
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col, at += f.BytesPerPixel()) {
            image.Set(x + col, y + row, f.ToRgb(f.ReadPixel(body, at)));
        }
    }
}

}  // namespace

TEST(RfbPixelFormat, ConversionTable) {
    RfbPixelFormat bigEndian16 = RfbPixelFormat::Client16();
    bigEndian16.bigEndian = true;
    RfbPixelFormat odd;  // 32 bpp, 10-bit maxima at unusual shifts
    odd.redMax = 1023;
    odd.greenMax = 1023;
    odd.blueMax = 1023;
    odd.redShift = 20;
    odd.greenShift = 10;
    odd.blueShift = 0;
    odd.depth = 30;
    struct Case {
        const char* name;
        RfbPixelFormat format;
        std::uint32_t rgb;
        std::uint32_t pixel;       // FromRgb
        std::string wire;          // AppendPixel
        std::uint32_t clientSees;  // ToRgb(pixel)
    };
    // The expected values follow from the cases themselves. For "8 grey", 0x80 becomes 4 of red
    // max 7 (128*7/255 ≈ 3.5, rounded up), and 4 maps back to 145 = 0x91. For "16 mixed" the pixel
    // is 8 | 8<<6 | 12<<11 = 0x6208, which goes out little-endian as 08 62. For "32 ten-bit", blue
    // 0x80 becomes 514 of 1023.
    const Case cases[] = {
        {"8 white", RfbPixelFormat::Client8(), 0xFFFFFF, 0xFF, "\xFF", 0xFFFFFF},
        {"8 red", RfbPixelFormat::Client8(), 0xFF0000, 0x07, "\x07", 0xFF0000},
        {"8 grey", RfbPixelFormat::Client8(), 0x808080, 4 | 4 << 3 | 2 << 6, "\xA4", 0x9191AA},
        {"16 red", RfbPixelFormat::Client16(), 0xFF0000, 0x003F, std::string("\x3F\0", 2),
         0xFF0000},
        {"16 blue", RfbPixelFormat::Client16(), 0x0000FF, 0xF800, std::string("\0\xF8", 2),
         0x0000FF},
        {"16 mixed", RfbPixelFormat::Client16(), 0x204060, 8u | 8u << 6 | 12u << 11,
         std::string("\x08\x62", 2), 0x204162},
        {"16 big-endian", bigEndian16, 0x0000FF, 0xF800, std::string("\xF8\0", 2), 0x0000FF},
        {"32 server", RfbPixelFormat::Server32(), 0x123456, 0x123456,
         std::string("\x56\x34\x12\0", 4), 0x123456},
        {"32 ten-bit", odd, 0xFF0080, 1023u << 20 | 514u, std::string("\x02\x02\xF0\x3F", 4),
         0xFF0080},
    };
    // Each case checks the conversion chain in one pass: RGB to pixel, pixel to wire bytes, wire
    // bytes back to pixel, and pixel to the RGB the client shows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.format.FromRgb(c.rgb), c.pixel);
        std::string wire;
        c.format.AppendPixel(c.pixel, wire);
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(c.format.ReadPixel(wire, 0), c.pixel);
        EXPECT_EQ(c.format.ToRgb(c.pixel), c.clientSees);
        EXPECT_EQ(c.format.Quantise(c.clientSees), c.clientSees) << "quantising is idempotent";
    }
    // The 16-byte layout round-trips.
    EXPECT_EQ(RfbPixelFormat::FromBytes(odd.ToBytes()), odd);
}

TEST(RfbServerSession, RecordsEveryClientMessage) {
    RfbSessionOptions options = SendNow();
    // With a cap of 8, only the first eight characters of the 100000-character cut text are kept.
    // The rest must still be consumed.
    options.maxCutTextRecorded = 8;
    RfbScriptServer server(SmallConfig(), {}, options);
    ScriptClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    auto session = server.WaitForSession(0, 3000);
    ASSERT_TRUE(session);

    client.SetPixelFormat(RfbPixelFormat::Client16());
    // SetEncodings uses type 2, one padding byte, a count of 3, then three 32-bit encodings. The
    // -223 is sent through its unsigned bit pattern.
    client.Write(std::string{2, 0} + RfbU16(3) + RfbU32(7) + RfbU32(0) +
                 RfbU32(static_cast<std::uint32_t>(-223)));
    client.Request(false, 0, 0, 16, 8);
    // KeyEvent is type 4, down flag 1, two padding bytes, then the keysym.
    client.Write(std::string{4, 1, 0, 0} + RfbU32(0xFF0D));
    // PointerEvent is type 5 with button mask 3, then x = 7 and y = 9.
    client.Write(std::string{5, 3} + RfbU16(7) + RfbU16(9));
    std::string longText(100000, 'x');
    client.Write(std::string{6, 0, 0, 0} + RfbU32(100000) + longText);
    client.Write(std::string{6, 0, 0, 0} + RfbU32(3) + "a\nb");
    client.Request(true, 1, 2, 3, 4);

    // Messages are parsed in arrival order, so seeing the second request means all eight earlier
    // messages are recorded.
    ASSERT_TRUE(
        session->WaitForMessageCount(ClientMessageType::kFramebufferUpdateRequest, 2, 3000));
    auto all = session->Messages();
    // Eight messages: pixel format, encodings, request, key, pointer, two cut texts, and the final
    // request. Their seq values count from 0 across all types.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all[0].type, ClientMessageType::kSetPixelFormat);
    EXPECT_EQ(all[0].bytes.size(), 20u);
    EXPECT_EQ(session->ClientFormat(), RfbPixelFormat::Client16());
    EXPECT_EQ(session->ClientEncodings(), (std::vector<std::int32_t>{7, 0, -223}));
    EXPECT_FALSE(all[2].incremental);
    EXPECT_EQ(all[2].w, 16);
    EXPECT_TRUE(all[3].down);
    EXPECT_EQ(all[3].keysym, 0xFF0Du);
    EXPECT_EQ(all[4].buttonMask, 3);
    EXPECT_EQ(all[4].x, 7);
    EXPECT_EQ(all[4].y, 9);
    EXPECT_EQ(all[5].cutLength, 100000u);
    EXPECT_EQ(all[5].cutText, "xxxxxxxx");
    EXPECT_TRUE(all[5].cutTruncated);
    // The long text was read to its end: the next message parses.
    EXPECT_EQ(all[6].cutText, "a\nb");
    EXPECT_FALSE(all[6].cutTruncated);
    EXPECT_TRUE(all[7].incremental);
    EXPECT_EQ(all[7].h, 4);
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].seq, i);
    }

    // Each type has its own cursor; a drained cursor times out, the others are untouched.
    EXPECT_FALSE(session->WaitForRequest(0)->incremental);
    EXPECT_TRUE(session->WaitForRequest(0)->incremental);
    EXPECT_FALSE(session->WaitForRequest(50));
    EXPECT_EQ(session->WaitForMessage(ClientMessageType::kKeyEvent, 0)->keysym, 0xFF0Du);
    // Reading a request through its cursor does not answer it. Both stay outstanding until an
    // update goes out.
    EXPECT_EQ(session->OutstandingRequests(), 2u);

    // An unknown type stops the parsing, but the connection stays drained and open.
    client.Write("\x09garbage");
    // This request follows the garbage, so it is never parsed. That is why RequestCount is still 2
    // at the end.
    client.Request(true);
    // Polls for up to 50 × 20 ms, which is one second.
    for (int i = 0; i < 50 && !session->Desynchronised(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(session->Desynchronised());
    // Bell is the single byte 2, and it still reaches the client after parsing has stopped.
    EXPECT_TRUE(session->SendBell());
    EXPECT_EQ(client.Read(1), "\x02");
    client.Close();
    EXPECT_TRUE(session->WaitUntilGone(3000));
    EXPECT_EQ(session->RequestCount(), 2u);
}

TEST(RfbServerSession, RawAndCopyRectInTheClientsFormat) {
    for (const RfbPixelFormat& format :
         {RfbPixelFormat::Client8(), RfbPixelFormat::Client16(), RfbPixelFormat::Server32()}) {
        SCOPED_TRACE(int(format.bitsPerPixel));
        RfbScriptServer server(SmallConfig(8, 4), {}, SendNow());
        ScriptClient client(server.Port());
        ASSERT_TRUE(client.Ok());
        auto session = server.WaitForSession(0, 3000);
        ASSERT_TRUE(session);
        client.SetPixelFormat(format);
        ASSERT_TRUE(session->WaitForMessage(ClientMessageType::kSetPixelFormat, 3000));

        // Before anything is sent the client's content is unknown.
        EXPECT_EQ(session->ExpectedImage().At(0, 0), kUnknownPixel);
        session->Model().Noise(0, 0, 8, 4, 0x10203);
        Image modelBefore = session->ModelSnapshot();
        // Two rectangles in one update make the update header 00 00 00 02.
        ASSERT_TRUE(session->SendUpdate(
            {UpdateRect::Raw(0, 0, 8, 4), UpdateRect::CopyRect(2, 1, 4, 2, 1, 0)}));
        int bpp = format.BytesPerPixel();
        std::string head = client.Read(4 + 12);
        ASSERT_EQ(head.size(), 16u);
        EXPECT_EQ(head.substr(0, 4), std::string("\0\0\0\2", 4));
        EXPECT_EQ(head.substr(4), RectHeader(0, 0, 8, 4, 0));
        std::string body = client.Read(8 * 4 * bpp);
        ASSERT_EQ(body.size(), size_t(8 * 4 * bpp));
        // The CopyRect body is just the source x and y, 4 bytes after a header with encoding 1.
        std::string copy = client.Read(12 + 4);
        EXPECT_EQ(copy, RectHeader(2, 1, 4, 2, 1) + RfbU16(1) + RfbU16(0));

        // A client decoding these bytes exactly, then copying, shows the expected image.
        Image seen(8, 4);
        DecodeRawInto(seen, body, format, 0, 0, 8, 4);
        // Copying from a snapshot means the overlapping source (1,0) and destination (2,1) read
        // only pre-copy pixels. The model's copy is checked against this behaviour.
        Image before = seen;
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 4; ++c) {
                seen.Set(2 + c, 1 + r, before.At(1 + c, r));
            }
        }
        ImageDiff diff = CompareImages(session->ExpectedImage(), seen);
        EXPECT_TRUE(diff.Equal()) << diff.Describe();
        // The model took the copy too, overlap and all.
        Image model = session->ModelSnapshot();
        // These are the two corners of the destination: (2,1) comes from (1,0) and (5,2) from
        // (4,1).
        EXPECT_EQ(model.At(2, 1), modelBefore.At(1, 0));
        EXPECT_EQ(model.At(5, 2), modelBefore.At(4, 1));
        // ConvertedModel is the model passed through the client's format. It matches what the
        // client decoded, because the copy region's contents already went through that format.
        EXPECT_TRUE(CompareImages(session->ConvertedModel(), seen).Equal());
    }
}

TEST(RfbServerSession, UpdatesWaitForRequestsWhenAsked) {
    RfbScriptServer server(SmallConfig(4, 4));
    ScriptClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    auto session = server.WaitForSession(0, 3000);
    ASSERT_TRUE(session);

    // Runs on another thread because SendUpdate blocks here until the client sends a request.
    auto pending = std::async(std::launch::async,
                              [&] { return session->SendUpdate({UpdateRect::Raw(0, 0, 1, 1)}); });
    // Nothing goes out while no request is outstanding.
    EXPECT_EQ(client.Read(1, 200), "");
    client.Request(true, 0, 0, 4, 4);
    EXPECT_TRUE(pending.get());
    // The client never set a pixel format, so the one pixel takes 4 bytes: 4 + 12 + 4 = 20.
    EXPECT_EQ(client.Read(4 + 12 + 4).size(), 20u);
    EXPECT_EQ(session->OutstandingRequests(), 0u);

    // A second update with no second request times out unsent; kSendNow overrides.
    UpdateSendOptions shortWait;
    shortWait.requestTimeoutMs = 100;
    EXPECT_FALSE(session->SendUpdate({UpdateRect::Raw(0, 0, 1, 1)}, shortWait));
    EXPECT_EQ(client.Read(1, 100), "");
    UpdateSendOptions now;
    now.mode = UpdateMode::kSendNow;
    // An empty update with count 0 is just the header, four zero bytes.
    now.count = 0;
    EXPECT_TRUE(session->SendUpdate({}, now));
    EXPECT_EQ(client.Read(4), std::string(4, '\0'));

    // Requests merge as on a real server: one update answers a full and an incremental one,
    // and a wait for requests skips what an update answered.
    client.Request(false, 0, 0, 4, 4);
    client.Request(true, 0, 0, 4, 4);
    ASSERT_TRUE(
        session->WaitForMessageCount(ClientMessageType::kFramebufferUpdateRequest, 3, 3000));
    // Two are outstanding: the first request was already answered at the pending update, and two
    // new ones arrived since.
    EXPECT_EQ(session->OutstandingRequests(), 2u);
    EXPECT_TRUE(session->SendUpdate({UpdateRect::Raw(0, 0, 4, 4)}));
    EXPECT_EQ(session->OutstandingRequests(), 0u);
    // The request cursor skips requests an update already answered, so nothing is waiting and the
    // call times out.
    EXPECT_FALSE(session->WaitForRequest(100));
    // Drains 4 + 12 + 16 pixels × 4 bytes.
    client.Read(4 + 12 + 16 * 4);
    client.Request(true, 0, 0, 4, 4);
    auto next = session->WaitForRequest(3000);
    ASSERT_TRUE(next);
    // Only requests were sent in this test, so the fourth one has seq 3.
    EXPECT_EQ(next->seq, 3u);

    auto sent = session->SentUpdates();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0].answeredRequest);
    EXPECT_TRUE(sent[0].incremental);
    EXPECT_FALSE(sent[1].answeredRequest);
    EXPECT_TRUE(sent[1].sendNow);
    EXPECT_EQ(sent[2].requestsAnswered, 2u);
    EXPECT_FALSE(sent[2].incremental) << "a full request among them makes it full";
    // requestSeq is the last request answered, the incremental one with seq 2.
    EXPECT_EQ(sent[2].requestSeq, 2u);
}

TEST(RfbServerSession, CursorShapesPositionsAndPseudoRectangles) {
    RfbScriptServer server(SmallConfig(32, 16), {}, SendNow());
    ScriptClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    auto session = server.WaitForSession(0, 3000);
    ASSERT_TRUE(session);
    client.SetPixelFormat(RfbPixelFormat::Client16());
    ASSERT_TRUE(session->WaitForMessage(ClientMessageType::kSetPixelFormat, 3000));

    // XCursor 10 wide: bitmap rows of 2 bytes, most significant bit first.
    RfbCursorShape x = RfbCursorShape::Solid(10, 2, 0, 40, 3);
    x.foreground = 0x112233;
    x.background = 0x445566;
    x.source = {1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    x.mask.assign(20, 1);
    x.mask[19] = 0;
    ASSERT_TRUE(session->SendUpdate({UpdateRect::XCursor(x)}));
    // 14 body bytes: two colours of three bytes each, then the source and the mask at 2 bytes × 2
    // rows each. The header carries 40,3 and 10x2.
    std::string got = client.Read(4 + 12 + 6 + 4 + 4);
    EXPECT_EQ(got.substr(4, 12), RectHeader(40, 3, 10, 2, -240));
    // Source indices 0 and 9 set row 0 column 0 (0x80) and column 9 (bit 6 of the second byte,
    // 0x40). The mask is all ones except row 1 column 9, giving FF C0 and FF 80.
    EXPECT_EQ(got.substr(16), std::string("\x11\x22\x33\x44\x55\x66"
                                          "\x80\x40\x00\x00"
                                          "\xFF\xC0\xFF\x80",
                                          14));

    // RichCursor at 16 bpp: two bytes per pixel, then the mask.
    RfbCursorShape rich = RfbCursorShape::Solid(3, 2, 0xFF0000, 1, 1);
    // The 3x2 shape gives six 16-bit red pixels, "\x3F\0" each. Each mask row fits one byte: 1,1,1
    // gives 0xE0 and 0,1,0 gives 0x40.
    rich.mask = {1, 1, 1, 0, 1, 0};
    ASSERT_TRUE(
        session->SendUpdate({UpdateRect::RichCursor(rich), UpdateRect::PointerPos(5000, 5000)}));
    // 4 + 12 + 12 pixel bytes + 2 mask bytes + 12 for the PointerPos header makes 42.
    got = client.Read(4 + 12 + 12 + 2 + 12);
    ASSERT_EQ(got.size(), 42u);
    EXPECT_EQ(got.substr(16, 12), std::string("\x3F\0\x3F\0\x3F\0\x3F\0\x3F\0\x3F\0", 12));
    EXPECT_EQ(got.substr(28, 2), std::string("\xE0\x40", 2));
    EXPECT_EQ(got.substr(30), RectHeader(5000, 5000, 0, 0, -232));

    // The soft cursor in the expected image: hot spot (1, 1) at the clamped (31, 15).
    session->Model().Fill(0x0000FF);
    ASSERT_TRUE(session->SendUpdate({UpdateRect::Raw(0, 0, 32, 16)}));
    client.Read(4 + 12 + 32 * 16 * 2);
    int cx, cy;
    session->CursorPosition(cx, cy);
    EXPECT_EQ(cx, 31);
    EXPECT_EQ(cy, 15);
    Image with = session->ExpectedImage(true);
    // The cursor's top left is (30,14) and it clips at the right edge. (30,15) is row 1 column 0
    // of the mask, which is 0.
    EXPECT_EQ(with.At(30, 14), 0xFF0000u);
    EXPECT_EQ(with.At(31, 14), 0xFF0000u);
    EXPECT_EQ(with.At(30, 15), 0x0000FFu) << "mask 0 there";
    EXPECT_EQ(with.At(31, 15), 0xFF0000u);
    EXPECT_EQ(session->ExpectedImage(false).At(31, 15), 0x0000FFu);
    // The client's own pointer events move it too.
    client.Write(std::string{5, 0} + RfbU16(2) + RfbU16(2));
    ASSERT_TRUE(session->WaitForMessage(ClientMessageType::kPointerEvent, 3000));
    // A pointer at (2,2) puts the cursor's top left at (1,1), where mask row 0 column 0 is 1.
    EXPECT_EQ(session->ExpectedImage(true).At(1, 1), 0xFF0000u);

    // LastRect makes the count 0xFFFF; the rectangles after it do not reach the image.
    ASSERT_TRUE(session->SendUpdate({UpdateRect::LastRect(), UpdateRect::Raw(0, 0, 1, 1)}));
    // The Raw rectangle after LastRect still goes out on the wire, as a header plus one 2-byte
    // pixel.
    got = client.Read(4 + 12 + 12 + 2);
    EXPECT_EQ(got.substr(0, 4), std::string("\0\0\xFF\xFF", 4));
    EXPECT_EQ(got.substr(4, 12), RectHeader(0, 0, 0, 0, -224));

    // A new size resizes the model and clears the client's image to light grey.
    ASSERT_TRUE(session->SendUpdate({UpdateRect::NewSize(40, 20), UpdateRect::NoCursor()}));
    // The NewSize header and the NoCursor header are both body-less 12-byte headers.
    got = client.Read(4 + 12 + 12);
    EXPECT_EQ(got.substr(4, 12), RectHeader(0, 0, 40, 20, -223));
    EXPECT_EQ(got.substr(16), RectHeader(0, 0, 0, 0, -240)) << "0 x 0 shape has no body";
    EXPECT_EQ(session->Model().Width(), 40);
    Image resized = session->ExpectedImage(false);
    EXPECT_EQ(resized.width, 40);
    EXPECT_EQ(resized.At(39, 19), 0xCCCCCCu);
    // Times out after 100 ms with nothing read.
    EXPECT_EQ(client.Read(1, 100), "") << "nothing else was sent";
}

TEST(RfbServerSession, HostileBytesGoOutAsGiven) {
    RfbScriptServer server(SmallConfig(), {}, SendNow());
    ScriptClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    auto session = server.WaitForSession(0, 3000);
    ASSERT_TRUE(session);

    // A header that lies about its size, a body that does not exist, a count that lies.
    UpdateSendOptions lie;
    // The count says 5 while only one rectangle follows. The header and body bytes are sent
    // exactly as given.
    lie.count = 5;
    ASSERT_TRUE(
        session->SendUpdate({UpdateRect::Header(65535, 65535, 65535, 65535, 0, "xy")}, lie));
    EXPECT_EQ(client.Read(4 + 14),
              std::string("\0\0\0\5", 4) + RectHeader(65535, 65535, 65535, 65535, 0) + "xy");
    EXPECT_EQ(session->ExpectedImage().At(0, 0), kUnknownPixel) << "raw bytes change nothing";

    ASSERT_TRUE(session->SendServerCutText("abc", 0xFFFFFFFFu));
    // Eleven bytes: type 3, three padding bytes, the declared length 0xFFFFFFFF, then only "abc".
    EXPECT_EQ(client.Read(11), std::string("\x03\0\0\0\xFF\xFF\xFF\xFF"
                                           "abc",
                                           11));
    std::string title(70, 'T');
    ASSERT_TRUE(session->SendViewMode(0, title));
    // The 70-character title is cut to a 64-byte field after the type 0x0C and the mode byte. The
    // "ab" title below is padded with zeros to the same 66 bytes.
    EXPECT_EQ(client.Read(66), std::string("\x0C\0", 2) + std::string(64, 'T'));
    ASSERT_TRUE(session->SendViewMode(1, "ab"));
    EXPECT_EQ(client.Read(66), std::string("\x0C\1"
                                           "ab",
                                           4) +
                                   std::string(62, '\0'));
    ASSERT_TRUE(session->SendRaw(std::string("\x01\x99", 2)));
    EXPECT_EQ(client.Read(2), std::string("\x01\x99", 2));

    // Once the client is gone every send fails, and waits end at once.
    client.Close();
    ASSERT_TRUE(session->WaitUntilGone(3000));
    // Checks that waits and sends after disconnect return well within the 5-second timeout,
    // bounded here at 2 s.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(session->WaitForRequest(5000));
    EXPECT_FALSE(session->SendUpdate({UpdateRect::Raw(0, 0, 1, 1)}, UpdateMode::kOnRequest));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(RfbScriptServer, ScriptRunsAfterServerInitAndHoldEndsTheConnection) {
    RfbServerConfig config = SmallConfig(4, 2);
    config.holdMs = 200;
    RfbScriptServer server(config, [](RfbServerSession& s) {
        s.Model().Fill(0x00FF00);
        s.SendUpdate({UpdateRect::Raw(0, 0, 4, 2)});
        s.SendBell();
    });
    ScriptClient client(server.Port());
    ASSERT_TRUE(client.Ok());
    // The default mode waits for a request, so the script's update goes out only after this.
    client.Request(false, 0, 0, 4, 2);
    // 4 + 12 + 4x2 pixels × 4 bytes + the one-byte bell makes 49.
    std::string got = client.Read(4 + 12 + 32 + 1);
    ASSERT_EQ(got.size(), 49u);
    EXPECT_EQ(got.back(), '\x02');
    // After the hold the server hangs up; the records stay.
    EXPECT_EQ(client.Read(1, 3000), "");
    client.Close();
    EXPECT_TRUE(server.Server().WaitForEnded(1, 3000));
    // A zero wait still finds the ended session, because its records outlive the connection.
    auto session = server.WaitForSession(0, 0);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->ClientGone());
    EXPECT_EQ(session->ExpectedImage().At(3, 1), 0x00FF00u);
    EXPECT_EQ(session->RequestCount(), 1u);
}

TEST(Ppm, ReadWriteAndCompare) {
    TempDir dir;
    Image image(3, 2, 0x102030);
    image.Set(2, 1, 0xFFEEDD);
    std::string path = dir.File("a.ppm");
    ASSERT_TRUE(WritePpm(path, image));
    auto back = ReadPpm(path);
    ASSERT_TRUE(back);
    EXPECT_TRUE(CompareImages(image, *back).Equal());

    // A header with a comment is fine; bad files are refused with a reason.
    {
        std::ofstream out(dir.File("c.ppm"), std::ios::binary);
        out << "P6\n# made by hand\n1 1\n255\n" << std::string("\x01\x02\x03", 3);
    }
    auto commented = ReadPpm(dir.File("c.ppm"));
    ASSERT_TRUE(commented);
    EXPECT_EQ(commented->At(0, 0), 0x010203u);
    // The bad inputs are a P3 header, a 2x2 image with 3 data bytes, a 99999-wide header with no
    // data, maxval 65535, and a truncated header. Each must fail with a non-empty error.
    for (std::string bad : {std::string("P3\n1 1\n255\n000"), std::string("P6\n2 2\n255\n\1\2\3"),
                            std::string("P6\n99999 1\n255\n"),
                            std::string("P6\n1 1\n65535\n\1\2\3\4\5\6"), std::string("P6\n1")}) {
        {
            std::ofstream out(dir.File("bad.ppm"), std::ios::binary | std::ios::trunc);
            out << bad;
        }
        std::string error;
        EXPECT_FALSE(ReadPpm(dir.File("bad.ppm"), &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    EXPECT_FALSE(ReadPpm(dir.File("missing.ppm")));

    // Unknown pixels are skipped; tolerance is per channel.
    Image expected = image;
    expected.Set(0, 0, kUnknownPixel);
    Image actual = image;
    actual.Set(0, 0, 0xABCDEF);
    actual.Set(1, 0, 0x112030);
    ImageDiff diff = CompareImages(expected, actual);
    EXPECT_EQ(diff.compared, 5u);
    EXPECT_EQ(diff.mismatches, 1u);
    EXPECT_EQ(diff.firstX, 1);
    EXPECT_EQ(diff.maxChannelDifference, 1);
    EXPECT_TRUE(CompareImages(expected, actual, 1).Equal());
    EXPECT_FALSE(CompareImages(expected, Image(3, 3)).sameSize);
}
