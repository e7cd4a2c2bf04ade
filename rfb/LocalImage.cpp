// The local image: the session's copy of the framebuffer, the drawing operations the
// soft cursor and the session use, and the diagnostic dump.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"
#include "rfb/SessionParts.h"

namespace {

ViewerLog& Log() {
    return TheViewerLog();
}

constexpr platform::Colour kLightGrey = 0xCCCCCC;
constexpr platform::Colour kDarkBlue = 0x000040;
constexpr const char* kLoadingText = "Please wait - initial screen loading";

// Scales a channel from 0..max to 0..255. For example, max 31 and a channel value of 16 give 16 *
// 255 / 31 = 131. A max of 0, or a shift of 32 or more, yields 0 instead of dividing by zero or
// shifting out of range.
std::uint32_t Component(std::uint32_t pixel, unsigned shift, unsigned max) {
    if (max == 0 || shift >= 32) {
        return 0;
    }
    return ((pixel >> shift) & max) * 255u / max;
}

}  // namespace

// Reads requestedFormat, because pixels arriving from the server use the format the session asked
// for.
std::uint32_t ClientConnection::PixelToColour(std::uint32_t pixel) const {
    const PixelFormat& f = requestedFormat;
    return platform::RefFromRgb(
        static_cast<std::uint8_t>(Component(pixel, f.redShift, f.redMax)),
        static_cast<std::uint8_t>(Component(pixel, f.greenShift, f.greenMax)),
        static_cast<std::uint8_t>(Component(pixel, f.blueShift, f.blueMax)));
}

// The colour reference passes through converter to the display form before target draws it, and
// target does the clipping.
void ClientConnection::FillRect(int x, int y, int w, int h, std::uint32_t colourRef) {
    target->FillRect(x, y, w, h, converter.Display(platform::ColourFromRef(colourRef)));
}

void ClientConnection::SetImagePixel(int x, int y, std::uint32_t colourRef) {
    target->SetPixel(x, y, converter.Display(platform::ColourFromRef(colourRef)));
}

void ClientConnection::CreateLocalImage() {
    omni_mutex_lock lock(imageLock);
    const int width = fbWidth;
    const int height = fbHeight;
    // The product is taken in 64 bits: 65535 x 65535 would overflow an int before it is compared
    // with maxImagePixels.
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (pixels > options.maxImagePixels) {
        Log().Print(0, "A local image of %d x %d is larger than the limit of %llu pixels\n", width,
                    height, static_cast<unsigned long long>(options.maxImagePixels));
        throw WarningException("Error creating local image of screen.");
    }
    // A failed Resize becomes the same WarningException as an oversized image, which ends the
    // session.
    try {
        image.Resize(width, height);
    } catch (std::exception&) {
        Log().Print(0, "No memory for a local image of %d x %d\n", width, height);
        throw WarningException("Error creating local image of screen.");
    }
    // Only the first creation draws the loading text. Any later call refills the image grey and
    // leaves no text.
    const bool first = !imageCreated;
    imageCreated = true;
    const platform::Colour grey = converter.Display(kLightGrey);
    target->FillRect(0, 0, width, height, grey);
    if (first) {
        image.DrawCentredText(kLoadingText, converter.Display(kDarkBlue), grey);
    }
    InvalidateImageRect(0, 0, width, height);
}

void ClientConnection::InvalidateImageRect(int left, int top, int right, int bottom) {
    // The width and height are formed in 64 bits, so extreme coordinates cannot overflow before
    // clipping. With no view, or an empty clipped rectangle, nothing is invalidated.
    const platform::Rect r =
        encodings::ClipToArea(left, top, std::int64_t{right} - left, std::int64_t{bottom} - top,
                              image.Width(), image.Height());
    if (view && !r.Empty()) {
        view->InvalidateImageRect(r.left, r.top, r.right, r.bottom);
    }
}

void ClientConnection::DumpImage() {
    const char* path = std::getenv("QORVIEW_DUMP_IMAGE");
    // Returns silently when QORVIEW_DUMP_IMAGE is unset or empty, or before any image exists.
    if (path == nullptr || *path == '\0' || !imageCreated) {
        return;
    }
    // The soft cursor is the viewer's own drawing, not the server's: the dump shows the
    // pixels under it, so it matches the server's framebuffer.
    omni_mutex_lock cursorGuard(cursorLock);
    // cursorLock is taken before imageLock, the same order the soft-cursor code keeps.
    omni_mutex_lock lock(imageLock);
    const bool cursorDrawn = cursorSet && !cursorHidden;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        Log().Print(0, "Cannot write the local image to %s\n", path);
        return;
    }
    const int width = image.Width();
    const int height = image.Height();
    // Binary PPM (P6): three bytes per pixel, maximum value 255.
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        const platform::Colour* pixels = image.Row(y);
        for (int x = 0; x < width; ++x) {
            platform::Colour c = pixels[x];
            if (cursorDrawn && x >= savedRect.left && x < savedRect.right && y >= savedRect.top &&
                y < savedRect.bottom) {
                // saveUnder holds the rectangle under the cursor row by row, so cursorWidth is its
                // row stride.
                c = saveUnder[static_cast<std::size_t>(y - savedRect.top) * cursorWidth +
                              (x - savedRect.left)];
            }
            // Colour keeps red, green and blue from high byte to low (0xCCCCCC is light grey),
            // which matches PPM's R, G, B order.
            row[3 * x] = static_cast<unsigned char>(c >> 16);
            row[3 * x + 1] = static_cast<unsigned char>(c >> 8);
            row[3 * x + 2] = static_cast<unsigned char>(c);
        }
        // ok stops the loop after the first short write. The failure is then logged together with
        // any fclose failure.
        ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
    }
    if (std::fclose(file) != 0 || !ok) {
        Log().Print(0, "Cannot write the local image to %s\n", path);
        return;
    }
    Log().Print(1, "Local image (%d x %d) written to %s\n", width, height, path);
}
