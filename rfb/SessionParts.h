// The session's adapters to the decoder interface: its local image as a draw target
// (BeginDraw/EndDraw take the image lock; a copy's source has the soft cursor hidden
// first), its socket as a byte reader and its diagnostic log as the decoders' log.
// Private to the session's own source files.
#pragma once

#include "encodings/Decoder.h"
#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"

class ClientConnection::ImageTarget : public encodings::SurfaceTarget {
public:
    explicit ImageTarget(ClientConnection& session)
        : SurfaceTarget(session.image, session.converter), session_(session) {}
    void BeginDraw() override { session_.imageLock.lock(); }
    void EndDraw() override { session_.imageLock.unlock(); }
    // Takes cursorLock, then imageLock: never called inside BeginDraw/EndDraw.
    void PrepareSource(int x, int y, int w, int h) override { session_.HideCursorOver(x, y, w, h); }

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

class ClientConnection::SessionLog : public encodings::DecodeLog {
public:
    void Line(int level, const std::string& text) override {
        TheViewerLog().Print(level, "%s", text.c_str());
    }
};
