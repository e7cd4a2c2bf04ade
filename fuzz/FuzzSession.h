// A session fed from a byte buffer instead of a socket, with a host and a view that
// keep nothing: what the session fuzz targets share. The session reads the buffer as
// the server's stream (a read past its end sees the server close the connection) and
// keeps what it sends, so a target can check the client's side too.
//
// Threads: one per fuzz input; nothing here is shared between inputs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "rfb/ClientConnection.h"
#include "rfb/SessionHost.h"
#include "rfb/SessionView.h"
#include "rfb/ViewerOptions.h"

namespace qvfuzz {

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

class NullHost : public SessionHost {
public:
    ViewerOptions& Options() override { return options; }
    void RegisterConnection(ClientConnection*) override {}
    void DeregisterConnection(ClientConnection*) override {}
    std::unique_ptr<SessionView> CreateView(ClientConnection&) override {
        return std::make_unique<NullView>();
    }
    ViewerOptions options;
};

class BufferSession : public ClientConnection {
public:
    BufferSession(SessionHost* host, const std::uint8_t* data, std::size_t size)
        : ClientConnection(host), data_(data), size_(size) {}

    bool HasSocket() const override { return true; }
    int SocketRead(char* buffer, int size, int) override {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), size_ - pos_);
        std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<int>(n);
    }
    int SocketSend(const char* bytes, int length) override {
        sent_.append(bytes, static_cast<std::size_t>(length));
        return length;
    }

    const std::string& Sent() const { return sent_; }

    using ClientConnection::AssumeServerInit;
    using ClientConnection::PrepareForUpdates;
    using ClientConnection::ProcessServerMessages;
    using ClientConnection::RunHandshakeUntimed;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::string sent_;
};

}  // namespace qvfuzz
