// Arbitrary bytes as a server's messages after ServerInit: the message loop, every
// rectangle decoder, the soft cursor and the local image, without sockets or windows.
//
// Input: byte 0 picks the pixel format (8-bit, 16-bit, the server's 32-bit, or the next
// 16 bytes as the server's own format), bit 2 of it ignoreShapeUpdates; the next two
// bytes the framebuffer size (1..128 each); the rest is the server's stream.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "rfb/SessionView.h"

namespace {

class NullView : public SessionView {
public:
    void CreateWindows() override {}
    void SetDrawingWindowText(const std::string&) override {}
    void SizeWindow(bool) override {}
    void EnableInputCommands() override {}
    void InvalidateImageRect(int left, int top, int right, int bottom) override {
        // The session promises rectangles inside the framebuffer.
        if (left < 0 || top < 0 || right < left || bottom < top || right > 65535 ||
            bottom > 65535) {
            __builtin_trap();
        }
    }
    void PostUpdateDone() override {}
    void FramebufferResized() override {}
    void SetTitle(const std::string&) override {}
    void UpdateFrame() override {}
    void Bell() override {}
    void SetLocalClipboard(const std::string&) override {}
    void PostCloseRequest() override {}
    void DestroyWindows() override {}
};

class FuzzHost : public SessionHost {
public:
    ViewerOptions& Options() override { return options; }
    void RegisterConnection(ClientConnection*) override {}
    void DeregisterConnection(ClientConnection*) override {}
    std::unique_ptr<SessionView> CreateView(ClientConnection&) override {
        return std::make_unique<NullView>();
    }
    ViewerOptions options;
};

class FuzzSession : public ClientConnection {
public:
    FuzzSession(SessionHost* host, const std::uint8_t* data, std::size_t size)
        : ClientConnection(host), data_(data), size_(size) {}

    bool HasSocket() const override { return true; }
    int SocketRead(char* buffer, int size, int) override {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), size_ - pos_);
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    int SocketSend(const char*, int length) override { return length; }

    void Run(std::uint16_t w, std::uint16_t h, const PixelFormat& format) {
        AssumeServerInit(w, h, format);
        try {
            PrepareForUpdates();
            ProcessServerMessages();
        } catch (Exception&) {
        } catch (std::exception&) {
        }
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    FuzzHost host;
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

    auto session = std::make_unique<FuzzSession>(&host, data + pos, size - pos);
    session->Run(w, h, format);
    session.reset();
    return 0;
}
