/*
 * Sets the option record's defaults, copies C strings into its fixed-size fields, copies whole
 * records and normalises the scale factor after parsing. CopyToField cuts text to size - 1
 * characters and always ends it with a NUL. ValidateScale resets a scale below 1 to 1/1 with
 * scaling off, then divides both parts by their greatest common divisor.
 */
#include "rfb/ViewerOptions.h"

#include <cstring>

#include "net/VSocket.h"
#include "platform/Window.h"

void CopyToField(char* field, std::size_t size, const char* text) {
    // A zero size leaves no room even for the terminator, so the field is not touched.
    if (size == 0) {
        return;
    }
    // A null text counts as empty. With size 24 and a 40-character text, n is cut to 23 and
    // field[23] gets the NUL.
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > size - 1) {
        n = size - 1;
    }
    if (n > 0) {
        std::memcpy(field, text, n);
    }
    // The NUL is written even for empty text, so a field with a nonzero size always holds a valid
    // string.
    field[n] = '\0';
}

// The scale starts as 100/100, which ValidateScale reduces to 1/1 after parsing.
ViewerOptions::ViewerOptions()
    : viewOnly(false),
      preferredEncoding(7),
      swapMouse(false),
      emulate3Buttons(true),
      emulate3Timeout(100),
      emulate3Fuzz(4),
      shared(true),
      deiconifyOnBell(false),
      disableClipboard(false),
      localCursor(1),
      scaling(true),
      fitToWindow(true),
      scaleNum(100),
      scaleDen(100),
      useCompressLevel(true),
      compressLevel(9),
      enableJpeg(true),
      jpegQuality(9),
      requestShapeUpdates(true),
      ignoreShapeUpdates(false),
      useEncoding{true, true, true, false, true, true, true, true, true},
      connectionSpecified(false),
      serverHost{},
      serverPort(-1),
      userName{},
      tunnelHost{},
      proxyHost{},
      morvaneHost{},
      operatorName{},
      proxyUser{},
      proxyPassword{},
      tunnelPort(-1),
      proxyPort(-1),
      morvanePort(-1),
      tunnelGiven(false),
      manualProxy(false),
      morvaneGiven(false),
      obfuscate(false),
      force(false),
      noRemember(false),
      colourDepth(0),
      handshakeTimeoutMs(30000),
      connectTimeoutMs(VSocket::kDefaultConnectTimeoutMs),
      maxImagePixels(kDefaultMaxImagePixels),
      strategyLogger(nullptr) {}

void ViewerOptions::CopyFrom(const ViewerOptions& other) {
    if (this != &other) {
        // A plain record: arrays and the shared logger pointer copy as they stand.
        *this = other;
    }
}

void ViewerOptions::ValidateScale() {
    // Either part below 1 is reported and replaced. This keeps both parts at least 1, so the
    // divisor found below is never zero.
    if (scaleNum < 1 || scaleDen < 1) {
        platform::MessageBox(platform::kNoWindow,
                             "Invalid scale factor - resetting to normal scale", "Argument error",
                             platform::MB_OK | platform::MB_ICONWARNING | platform::MB_TOPMOST);
        scaleNum = 1;
        scaleDen = 1;
        scaling = false;
    }
    // Euclid's algorithm: for 150/100 it finds 50, leaving 3/2.
    int a = scaleNum;
    int b = scaleDen;
    while (b != 0) {
        int t = a % b;
        a = b;
        b = t;
    }
    scaleNum /= a;
    scaleDen /= a;
}
