// RRE, CoRRE and Hextile at the session boundary: the session's socket and local image
// handed to the decoders, and their clipping reported in the log. A rectangle whose
// data cannot be followed leaves as encodings::DecodeError, which ends the session.
#include "encodings/Hextile.h"
#include "encodings/Rre.h"
#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionParts.h"

namespace {

void LogIfClipped(const encodings::DecodeOutcome& outcome, const RectHeader& rect, int width,
                  int height) {
    if (outcome.clipped) {
        TheViewerLog().Print(3,
                             "Rectangle %dx%d at %d,%d (encoding %d) reaches beyond the %dx%d "
                             "framebuffer; only the part inside is drawn\n",
                             rect.w, rect.h, rect.x, rect.y, rect.encoding, width, height);
    }
}

}  // namespace

void ClientConnection::DecodeRre(const RectHeader& rect) {
    SessionReader reader(*this);
    LogIfClipped(encodings::DecodeRre(reader, *target, rect), rect, fbWidth, fbHeight);
}

void ClientConnection::DecodeCoRre(const RectHeader& rect) {
    SessionReader reader(*this);
    LogIfClipped(encodings::DecodeCoRre(reader, *target, rect), rect, fbWidth, fbHeight);
}

void ClientConnection::DecodeHextile(const RectHeader& rect) {
    SessionReader reader(*this);
    LogIfClipped(encodings::DecodeHextile(reader, *target, rect), rect, fbWidth, fbHeight);
}
