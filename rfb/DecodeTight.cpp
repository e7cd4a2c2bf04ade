// Tight at the session boundary: the session's socket and local image handed to its
// Tight decoder, whose data-error lines go to the diagnostic log at level 0. Gradient
// and JPEG rectangles wider than the decoder holds, and any rectangle at a depth it
// cannot follow, leave as encodings::DecodeError, which ends the session.
#include "encodings/Tight.h"
#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionParts.h"

namespace {

void LogLine(const std::string& line) {
    TheViewerLog().Print(0, "%s", line.c_str());
}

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

void ClientConnection::DecodeTight(const RectHeader& rect) {
    SessionReader reader(*this);
    LogIfClipped(tight.Decode(reader, *target, rect, LogLine), rect, fbWidth, fbHeight);
}

void ClientConnection::DecodeTightJpeg(const RectHeader& rect) {
    SessionReader reader(*this);
    LogIfClipped(tight.DecodeJpeg(reader, *target, rect, LogLine), rect, fbWidth, fbHeight);
}
