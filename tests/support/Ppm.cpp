/*
 * Moves images between three forms: binary PPM files, platform surfaces and the Image type, and
 * compares two Images. ReadPpm splits the header into tokens with NextToken, checks each number
 * with ParseNumber, and then turns exactly width × height RGB triples into pixels. WritePpm writes
 * the same layout back out. CompareImages fills an ImageDiff, and Describe turns that into a
 * one-line failure message.
 */
#include "tests/support/Ppm.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Surface.h"

namespace qvtest {

namespace {

// Caps each side so that width × height × 3 is at most 805,306,368 bytes, which keeps the size
// arithmetic well in range.
constexpr int kMaxSide = 16384;

// Allows a null `error`.
bool Fail(std::string* error, const std::string& why) {
    if (error) {
        *error = why;
    }
    return false;
}

// The next header token, skipping white space and '#' comments; false at the end.
bool NextToken(const std::string& data, std::size_t& pos, std::string& token) {
    token.clear();
    while (pos < data.size()) {
        char c = data[pos];
        // A comment runs up to its newline; the loop then skips that newline as white space.
        if (c == '#') {
            while (pos < data.size() && data[pos] != '\n') {
                ++pos;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++pos;
        } else {
            break;
        }
    }
    // A token also ends at '#', so "255#c" gives "255". A token longer than 16 characters makes
    // the whole header invalid.
    while (pos < data.size() && data[pos] != ' ' && data[pos] != '\t' && data[pos] != '\n' &&
           data[pos] != '\r' && data[pos] != '#') {
        token += data[pos++];
        if (token.size() > 16) {
            return false;
        }
    }
    return !token.empty();
}

bool ParseNumber(const std::string& token, int max, int& out) {
    // With at most nine digits the value stays under 10^9, so `v` never overflows an int. Signs
    // and other characters are rejected.
    if (token.empty() || token.size() > 9) {
        return false;
    }
    int v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    if (v > max) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

// Negative sizes become 0, which gives an empty pixel vector.
Image::Image(int w, int h, std::uint32_t fill)
    : width(w < 0 ? 0 : w),
      height(h < 0 ? 0 : h),
      pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill) {}

std::uint32_t Image::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return 0;
    }
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
}

void Image::Set(int x, int y, std::uint32_t colour) {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        return;
    }
    pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x)] = colour;
}

Image ImageFromSurface(const platform::Surface& surface) {
    if (surface.Empty()) {
        return {};
    }
    Image image(surface.Width(), surface.Height());
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* row = surface.Row(y);
        for (int x = 0; x < image.width; ++x) {
            // Clearing the top byte means nothing the surface keeps there can make a pixel look
            // like kUnknownPixel or differ from an expected colour.
            image.pixels[static_cast<std::size_t>(y) * image.width + x] = row[x] & 0xFFFFFFu;
        }
    }
    return image;
}

std::optional<Image> ReadPpm(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(error, "cannot open " + path);
        return std::nullopt;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    std::string token;
    int width = 0, height = 0, maxval = 0;
    if (!NextToken(data, pos, token) || token != "P6") {
        Fail(error, "not a binary PPM (P6)");
        return std::nullopt;
    }
    if (!NextToken(data, pos, token) || !ParseNumber(token, kMaxSide, width) ||
        !NextToken(data, pos, token) || !ParseNumber(token, kMaxSide, height) ||
        !NextToken(data, pos, token) || !ParseNumber(token, 65535, maxval)) {
        Fail(error, "bad PPM header");
        return std::nullopt;
    }
    // The header accepts any maxval up to 65535, so a 16-bit file is reported with its real maxval
    // rather than as a bad header.
    if (maxval != 255) {
        Fail(error, "PPM maxval " + std::to_string(maxval) + " (only 255 is read)");
        return std::nullopt;
    }
    // Exactly one white-space byte separates the header from the pixels.
    if (pos >= data.size()) {
        Fail(error, "PPM ends after its header");
        return std::nullopt;
    }
    // NextToken stopped at the byte right after maxval, and this skips that single separator byte.
    ++pos;
    // For example, a 4 × 2 image needs 24 bytes. Any bytes after them are ignored.
    std::size_t need = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
    // This subtraction cannot wrap, because pos was below size before the increment.
    if (data.size() - pos < need) {
        Fail(error, "PPM pixel data short: " + std::to_string(data.size() - pos) + " of " +
                        std::to_string(need) + " bytes");
        return std::nullopt;
    }
    Image image(width, height);
    const auto* p = reinterpret_cast<const unsigned char*>(data.data() + pos);
    for (std::size_t i = 0; i < image.pixels.size(); ++i, p += 3) {
        // The bytes R, G, B become 0x00RRGGBB. The top byte is zero, so a pixel read from a file
        // is never kUnknownPixel.
        image.pixels[i] = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    return image;
}

bool WritePpm(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        return false;
    }
    // The header is written without comments, and all pixels are then written with a single call.
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    std::string row;
    for (std::uint32_t px : image.pixels) {
        if (px == kUnknownPixel) {
            px = 0xFF00FF;
        }
        row += static_cast<char>((px >> 16) & 0xFF);
        row += static_cast<char>((px >> 8) & 0xFF);
        row += static_cast<char>(px & 0xFF);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
    // This is false if the header or the pixel write failed.
    return static_cast<bool>(out);
}

std::string ImageDiff::Describe() const {
    std::ostringstream s;
    if (!sameSize) {
        s << "image sizes differ";
        return s.str();
    }
    s << mismatches << " of " << compared << " pixels differ";
    if (mismatches > 0) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "; first at (%d, %d): expected %06X, got %06X", firstX,
                      firstY, static_cast<unsigned>(firstExpected & 0xFFFFFFu),
                      static_cast<unsigned>(firstActual & 0xFFFFFFu));
        s << buf << "; largest channel difference " << maxChannelDifference;
    }
    return s.str();
}

ImageDiff CompareImages(const Image& expected, const Image& actual, int tolerance) {
    ImageDiff diff;
    // Comparing vector sizes as well catches an Image whose pixels no longer match its width and
    // height.
    if (expected.width != actual.width || expected.height != actual.height ||
        expected.pixels.size() != actual.pixels.size()) {
        diff.sameSize = false;
        return diff;
    }
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * expected.width + x;
            std::uint32_t e = expected.pixels[i];
            // Only `expected` can mark a pixel unknown. The top byte of `actual` plays no part,
            // since each channel is masked to 8 bits.
            if (e == kUnknownPixel) {
                continue;
            }
            std::uint32_t a = actual.pixels[i];
            ++diff.compared;
            int worst = 0;
            // `worst` is the largest channel difference. For example, 0x102030 against 0x122A30
            // gives differences of 2, 10 and 0, so worst is 10; this counts as a mismatch only if
            // the tolerance is below 10.
            for (int shift : {16, 8, 0}) {
                int d = std::abs(static_cast<int>((e >> shift) & 0xFF) -
                                 static_cast<int>((a >> shift) & 0xFF));
                worst = d > worst ? d : worst;
            }
            // This is tracked over all compared pixels, including those within tolerance.
            if (worst > diff.maxChannelDifference) {
                diff.maxChannelDifference = worst;
            }
            if (worst > tolerance) {
                // Pixels are scanned row by row, so the recorded pixel is the first mismatch in
                // row-major order.
                if (diff.mismatches == 0) {
                    diff.firstX = x;
                    diff.firstY = y;
                    diff.firstExpected = e;
                    diff.firstActual = a;
                }
                ++diff.mismatches;
            }
        }
    }
    return diff;
}

}  // namespace qvtest
