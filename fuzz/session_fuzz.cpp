// Arbitrary bytes as a server's messages after ServerInit: the message loop, every
// rectangle decoder, the soft cursor and the local image, without sockets or windows.
//
// Input: byte 0 picks the pixel format (8-bit, 16-bit, the server's 32-bit, or the next
// 16 bytes as the server's own format), bit 2 of it ignoreShapeUpdates; the next two
// bytes the framebuffer size (1..128 each); the rest is the server's stream.
#include <cstdint>
#include <memory>

#include "fuzz/FuzzSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    qvfuzz::NullHost host;
    host.options.maxImagePixels = 1u << 20;
    PixelFormat format;  // the test server's 32-bit true colour
    format.bitsPerPixel = 32;
    format.depth = 24;
    format.trueColour = 1;
    format.redMax = format.greenMax = format.blueMax = 255;
    format.redShift = 16;
    format.greenShift = 8;
    format.blueShift = 0;
    std::size_t pos = 3;
    switch (data[0] & 3) {
        case 0:
            host.options.colourDepth = 8;
            break;
        case 1:
            host.options.colourDepth = 16;
            break;
        case 2:
            break;
        case 3:
            if (size < pos + 16) {
                return 0;
            }
            format = PixelFormat::FromWire(data + pos);
            host.options.colourDepth = 100;
            pos += 16;
            break;
    }
    host.options.ignoreShapeUpdates = (data[0] & 4) != 0;
    const std::uint16_t w = static_cast<std::uint16_t>(1 + data[1] % 128);
    const std::uint16_t h = static_cast<std::uint16_t>(1 + data[2] % 128);

    auto session = std::make_unique<qvfuzz::BufferSession>(&host, data + pos, size - pos);
    session->AssumeServerInit(w, h, format);
    try {
        session->PrepareForUpdates();
        session->ProcessServerMessages();
    } catch (Exception&) {
    } catch (std::exception&) {
    }
    session.reset();
    return 0;
}
