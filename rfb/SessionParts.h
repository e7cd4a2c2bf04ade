// The session's adapters to the decoder interface: its local image as a draw target
// (BeginDraw/EndDraw take the image lock) and its socket as a byte reader. Private to
// the session's own source files.
#pragma once

#include "encodings/Decoder.h"
#include "rfb/ClientConnection.h"

class ClientConnection::ImageTarget : public encodings::SurfaceTarget {
public:
    explicit ImageTarget(ClientConnection& session)
        : SurfaceTarget(session.image, session.converter), session_(session) {}
    void BeginDraw() override { session_.imageLock.lock(); }
    void EndDraw() override { session_.imageLock.unlock(); }

private:
    ClientConnection& session_;
};

class ClientConnection::SessionReader : public encodings::ByteReader {
public:
    explicit SessionReader(ClientConnection& session) : session_(session) {}
    void ReadExact(void* buffer, std::size_t n) override {
        session_.ReadExact(static_cast<char*>(buffer), n);
    }

private:
    ClientConnection& session_;
};
