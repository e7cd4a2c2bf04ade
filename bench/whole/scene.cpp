// qorview-scene: the desktop the whole-process benchmark records, on the X display in
// DISPLAY (an Xvfb of 1920 x 1080 x 24).
//
//   qorview-scene REFERENCE.ppm [PAUSE_MS]
//
// Covers the screen with one window showing a desktop: a text document, a photo, a chart
// and a dialog box, then prints "ready" and waits for SIGUSR1. On it, makes 30 changes,
// PAUSE_MS apart (default 300) so that each goes out as an update of its own: the text
// scrolls, the dialog moves, the photo and the chart are replaced, in turn. Then it
// writes the screen as it stands to REFERENCE.ppm (what every viewer of the session must
// end with), prints "done" and stays until it is ended, so the screen stays as it is.
//
// Everything is drawn from a fixed seed: every run shows the same pixels.
//
// Threads: one; SIGUSR1 is taken with sigwait.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// These must match the display; main checks them, and every full-screen draw and SaveScreen uses
// them.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Change picks by step % 4, so steps 0..29 give 8 scrolls, 8 dialog moves, 7 photos and 7 charts.
constexpr int kChanges = 30;

struct Box {
    int x, y, w, h;
};
// 720 / 14 gives 51 text rows; the last 6 pixel rows of the box keep only their first white fill.
constexpr Box kText = {40, 40, 860, 720};
constexpr Box kPhoto = {940, 40, 640, 400};
constexpr Box kChart = {940, 480, 900, 420};
// MoveDialog clamps the dialog so it never reaches the 40-pixel taskbar.
constexpr Box kTaskbar = {0, kHeight - 40, kWidth, 40};
constexpr int kDialogW = 420;
constexpr int kDialogH = 240;
constexpr int kLineHeight = 14;

// A small deterministic generator, so every recording run draws the same.
struct Random {
    // A zero state would stay zero forever; the Scene constructor seeds it with a fixed nonzero
    // value.
    std::uint32_t state;
    std::uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // A value in [0, n); n must be positive.
    int Under(int n) { return static_cast<int>(Next() % static_cast<std::uint32_t>(n)); }
};

// Packs channels as 0xRRGGBB, clamping each: Rgb(300, -5, 128) is 0xFF0080.
std::uint32_t Rgb(int r, int g, int b) {
    auto c = [](int v) { return static_cast<std::uint32_t>(std::clamp(v, 0, 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Everything except the dialog is drawn into the off-screen pixmap desk_ and copied to the window
// by Show; the dialog is drawn only on the window, so desk_ always holds what a moved dialog
// uncovers. Every draw takes numbers from rng_ in a fixed order, so the same sequence of calls
// gives the same pixels.
class Scene {
public:
    explicit Scene(Display* display) : d_(display), rng_{0x2545F491u} {
        const int screen = DefaultScreen(d_);
        XSetWindowAttributes attributes{};
        // override_redirect keeps a window manager from decorating or moving the full-screen
        // window at 0,0.
        attributes.override_redirect = True;
        attributes.background_pixel = 0;
        window_ = XCreateWindow(d_, RootWindow(d_, screen), 0, 0, kWidth, kHeight, 0,
                                DefaultDepth(d_, screen), InputOutput, DefaultVisual(d_, screen),
                                CWOverrideRedirect | CWBackPixel, &attributes);
        // The desktop without the dialog: what a moved dialog uncovers comes from here.
        desk_ = XCreatePixmap(d_, window_, kWidth, kHeight, DefaultDepth(d_, screen));
        // One GC serves every drawing routine, so each one sets the foreground it needs before
        // drawing.
        gc_ = XCreateGC(d_, window_, 0, nullptr);
        // If the "fixed" font cannot be loaded, the GC keeps its default font.
        font_ = XLoadQueryFont(d_, "fixed");
        if (font_ != nullptr) {
            XSetFont(d_, gc_, font_->fid);
        }
        visual_ = DefaultVisual(d_, screen);
        depth_ = DefaultDepth(d_, screen);
        // XSync waits until the server has handled the map, so drawing starts on a visible window.
        XMapRaised(d_, window_);
        XSync(d_, False);
    }

    void DrawInitial() {
        PutPixels(desk_, {0, 0, kWidth, kHeight}, [](int x, int y) {
            // A gradient from Rgb(30, 70, 120) at the top left to Rgb(89, 119, 209) at the bottom
            // right, by integer division.
            return Rgb(30 + y * 60 / kHeight, 70 + x * 50 / kWidth, 120 + y * 90 / kHeight);
        });
        Fill(desk_, kTaskbar, Rgb(40, 44, 52));
        for (int i = 0; i < 6; ++i) {
            Fill(desk_, {8 + i * 160, kHeight - 34, 150, 28}, Rgb(70, 78, 92));
            Text(desk_, 20 + i * 160, kHeight - 16, "Window " + std::to_string(i + 1),
                 Rgb(230, 230, 230));
        }
        Fill(desk_, kText, Rgb(255, 255, 255));
        // Each of the 51 rows uses random numbers and a new line number, 1000 to 1050.
        for (int line = 0; line < kText.h / kLineHeight; ++line) {
            TextLine(line);
        }
        DrawPhoto();
        DrawChart();
        Show(desk_, {0, 0, kWidth, kHeight});
        DrawDialog();
        XSync(d_, False);
    }

    void Change(int step) {
        switch (step % 4) {
            case 0:
                // Six lines: the text moves up 84 pixels and six new lines fill the bottom.
                Scroll(6);
                break;
            case 1:
                MoveDialog(step);
                break;
            case 2:
                DrawPhoto();
                Show(desk_, kPhoto);
                break;
            default:
                DrawChart();
                Show(desk_, kChart);
                break;
        }
        // Flushing here makes each change reach the server before the pause, so it goes out as a
        // separate update.
        XSync(d_, False);
    }

    bool SaveScreen(const char* path) {
        // The window covers the whole screen, so reading it captures what a viewer should end
        // with.
        XImage* image = XGetImage(d_, window_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return false;
        }
        std::FILE* file = std::fopen(path, "wb");
        bool ok = file != nullptr;
        if (ok) {
            std::fprintf(file, "P6\n%d %d\n255\n", kWidth, kHeight);
            std::vector<unsigned char> row(kWidth * 3);
            for (int y = 0; y < kHeight && ok; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    // Assumes the 24-bit 0xRRGGBB layout checked for in main; written out as R, G,
                    // B bytes.
                    const unsigned long p = XGetPixel(image, x, y);
                    row[3 * x] = static_cast<unsigned char>(p >> 16);
                    row[3 * x + 1] = static_cast<unsigned char>(p >> 8);
                    row[3 * x + 2] = static_cast<unsigned char>(p);
                }
                // The loop stops after the first short row write.
                ok = std::fwrite(row.data(), 1, row.size(), file) == row.size();
            }
            // fclose runs whenever the file opened, and its result joins ok.
            ok = std::fclose(file) == 0 && ok;
        }
        XDestroyImage(image);
        return ok;
    }

private:
    template <typename PixelFn>
    void PutPixels(Drawable target, Box box, PixelFn pixel) {
        // Rows of 32-bit pixels, w*4 bytes per row, matching the XCreateImage arguments below.
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(box.w) * box.h);
        for (int y = 0; y < box.h; ++y) {
            for (int x = 0; x < box.w; ++x) {
                pixels[static_cast<std::size_t>(y) * box.w + x] = pixel(x, y);
            }
        }
        XImage* image =
            XCreateImage(d_, visual_, depth_, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                         box.w, box.h, 32, box.w * 4);
        XPutImage(d_, target, gc_, image, 0, 0, box.x, box.y, box.w, box.h);
        // Cleared so XDestroyImage does not free memory the vector owns.
        image->data = nullptr;  // the vector owns the pixels
        XDestroyImage(image);
    }

    void Fill(Drawable target, Box box, std::uint32_t colour) {
        XSetForeground(d_, gc_, colour);
        XFillRectangle(d_, target, gc_, box.x, box.y, box.w, box.h);
    }

    void Text(Drawable target, int x, int y, const std::string& text, std::uint32_t colour) {
        XSetForeground(d_, gc_, colour);
        XDrawString(d_, target, gc_, x, y, text.c_str(), static_cast<int>(text.size()));
    }

    // Copies part of the desktop to the screen, the dialog kept on top of it.
    void Show(Drawable from, Box box) {
        XCopyArea(d_, from, window_, gc_, box.x, box.y, box.w, box.h, box.x, box.y);
        const Box dialog = {dialogX_, dialogY_, kDialogW, kDialogH};
        // Rectangles with exclusive ends overlap when each starts before the other ends; the photo
        // box (x 940..1580) misses the starting dialog (x 300..720), so a new photo leaves the
        // dialog alone.
        if (box.x < dialog.x + dialog.w && dialog.x < box.x + box.w &&
            box.y < dialog.y + dialog.h && dialog.y < box.y + box.h) {
            // The whole dialog is redrawn, not only the part that was overwritten.
            DrawDialog();
        }
    }

    // Draws into desk_ only; the caller shows it.
    void TextLine(int row) {
        static const char* const kWords[] = {
            "update",  "region",    "session", "server", "pixels", "window", "screen",
            "proxy",   "tunnel",    "decode",  "stream", "buffer", "remote", "desktop",
            "connect", "rectangle", "palette", "colour", "scroll", "frame"};
        const int number = lineNumber_++;
        std::string text = std::to_string(1000 + number) + "  ";
        // Words are added until the line reaches 120 characters, so the last word may take it past
        // that.
        while (text.size() < 120) {
            text += kWords[rng_.Under(20)];
            // About one word in seven ends a sentence.
            text += rng_.Under(7) == 0 ? ". " : " ";
        }
        const int y = kText.y + row * kLineHeight;
        Fill(desk_, {kText.x, y, kText.w, kLineHeight}, Rgb(255, 255, 255));
        // Lines whose number is a multiple of 9 (1000, 1009, ...) are drawn in blue.
        const std::uint32_t ink = number % 9 == 0 ? Rgb(20, 60, 160) : Rgb(20, 20, 20);
        Text(desk_, kText.x + 8, y + 11, text, ink);
    }

    void Scroll(int lines) {
        const int rows = kText.h / kLineHeight;
        const int shift = lines * kLineHeight;
        // For 6 lines: 714 - 84 = 630 pixels move up, and rows 45..50 are rewritten.
        XCopyArea(d_, desk_, desk_, gc_, kText.x, kText.y + shift, kText.w,
                  rows * kLineHeight - shift, kText.x, kText.y);
        for (int row = rows - lines; row < rows; ++row) {
            TextLine(row);
        }
        // The text box overlaps the dialog's starting place, so this usually redraws the dialog
        // too.
        Show(desk_, kText);
    }

    // Smooth light and shade with a little sensor noise, as in a photograph.
    void DrawPhoto() {
        // The light's centre falls between 0.2 and 0.794 of the box in each direction.
        const double cx = 0.2 + 0.6 * rng_.Under(100) / 100.0;
        const double cy = 0.2 + 0.6 * rng_.Under(100) / 100.0;
        // hue picks the one channel that keeps the full base value.
        const int hue = rng_.Under(3);
        PutPixels(desk_, kPhoto, [&](int x, int y) {
            const double u = static_cast<double>(x) / kPhoto.w - cx;
            const double v = static_cast<double>(y) / kPhoto.h - cy;
            const double light = std::exp(-(u * u + v * v) * 4.0);
            const double wave = std::sin(x * 0.031 + y * 0.017) * 0.15;
            // One random number per pixel, 256000 per photo, in fixed row order, so the noise
            // repeats run to run.
            const int noise = static_cast<int>(rng_.Next() % 3) - 1;
            // base can leave 0..255; Rgb clamps it.
            const int base = static_cast<int>(255 * (0.25 + 0.6 * light + wave)) + noise;
            const int r = hue == 0 ? base : base * 3 / 4;
            const int g = hue == 1 ? base : base * 5 / 6;
            const int b = hue == 2 ? base : base * 2 / 3;
            return Rgb(r, g + static_cast<int>(40 * v), b + static_cast<int>(30 * u));
        });
    }

    void DrawChart() {
        Fill(desk_, kChart, Rgb(250, 250, 250));
        XSetForeground(d_, gc_, Rgb(60, 60, 60));
        const int left = kChart.x + 50;
        const int bottom = kChart.y + kChart.h - 40;
        XDrawLine(d_, desk_, gc_, left, kChart.y + 20, left, bottom);
        XDrawLine(d_, desk_, gc_, left, bottom, kChart.x + kChart.w - 20, bottom);
        XSetForeground(d_, gc_, Rgb(225, 225, 225));
        for (int gy = bottom - 50; gy > kChart.y + 20; gy -= 50) {
            XDrawLine(d_, desk_, gc_, left + 1, gy, kChart.x + kChart.w - 20, gy);
        }
        const int bars = 14;
        // bottom is 860, so plotHeight is 350 and bar heights run from 70 to 70 + 261 = 331.
        const int plotHeight = bottom - kChart.y - 30;
        for (int i = 0; i < bars; ++i) {
            const int h = plotHeight / 5 + rng_.Under(plotHeight * 3 / 4);
            Fill(desk_, {left + 12 + i * 58, bottom - h, 40, h},
                 i % 2 == 0 ? Rgb(70, 130, 180) : Rgb(100, 160, 90));
            Text(desk_, left + 18 + i * 58, bottom + 16, "Q" + std::to_string(i % 4 + 1),
                 Rgb(40, 40, 40));
        }
        std::vector<XPoint> points;
        const double phase = rng_.Under(628) / 100.0;
        // 81 points 10 pixels apart; the sine keeps the curve between 15 % and 85 % of plotHeight.
        for (int i = 0; i <= 80; ++i) {
            const double y = std::sin(phase + i * 0.12) * 0.35 + 0.5;
            points.push_back({static_cast<short>(left + i * 10),
                              static_cast<short>(bottom - static_cast<int>(y * plotHeight))});
        }
        XSetForeground(d_, gc_, Rgb(200, 40, 40));
        XSetLineAttributes(d_, gc_, 2, LineSolid, CapRound, JoinRound);
        XDrawLines(d_, desk_, gc_, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
        // Returns the GC to thin lines, so later rectangles and axes are not drawn 2 pixels wide.
        XSetLineAttributes(d_, gc_, 0, LineSolid, CapButt, JoinMiter);
        Text(desk_, kChart.x + 60, kChart.y + 16, "Throughput by quarter", Rgb(20, 20, 20));
    }

    // Drawn straight onto the window, never into desk_, so desk_ stays free of the dialog.
    void DrawDialog() {
        const int x = dialogX_;
        const int y = dialogY_;
        Fill(window_, {x, y, kDialogW, kDialogH}, Rgb(236, 236, 236));
        // A 28-row title bar, one colour per row.
        for (int band = 0; band < 28; ++band) {
            Fill(window_, {x, y + band, kDialogW, 1},
                 Rgb(40 + band * 2, 80 + band * 3, 160 + band));
        }
        Text(window_, x + 10, y + 18, "Copying files", Rgb(255, 255, 255));
        Text(window_, x + 20, y + 70, "Copying 214 of 1380 items to Documents", Rgb(20, 20, 20));
        Fill(window_, {x + 20, y + 100, kDialogW - 40, 18}, Rgb(200, 200, 200));
        Fill(window_, {x + 20, y + 100, (kDialogW - 40) * 3 / 10, 18}, Rgb(60, 160, 60));
        for (int b = 0; b < 2; ++b) {
            const Box button = {x + kDialogW - 200 + b * 95, y + kDialogH - 45, 85, 28};
            Fill(window_, button, Rgb(210, 210, 215));
            XSetForeground(d_, gc_, Rgb(120, 120, 120));
            XDrawRectangle(d_, window_, gc_, button.x, button.y, button.w - 1, button.h - 1);
            Text(window_, button.x + 16, button.y + 18, b == 0 ? "Pause" : "Cancel",
                 Rgb(20, 20, 20));
        }
        XSetForeground(d_, gc_, Rgb(90, 90, 90));
        XDrawRectangle(d_, window_, gc_, x, y, kDialogW - 1, kDialogH - 1);
    }

    void MoveDialog(int step) {
        const Box old = {dialogX_, dialogY_, kDialogW, kDialogH};
        // Moves only happen at odd steps: step 1 gives +70, +25, so (300, 520) becomes (370, 545);
        // step 5 gives -50, +25. y stays at most 800, above the taskbar.
        dialogX_ = std::clamp(dialogX_ + (step % 8 < 4 ? 70 : -50), 0, kWidth - kDialogW);
        dialogY_ = std::clamp(dialogY_ + (step % 3 == 0 ? -30 : 25), 0, kHeight - 40 - kDialogH);
        // The old place is restored from desk_ before the dialog is drawn at the new one.
        XCopyArea(d_, desk_, window_, gc_, old.x, old.y, old.w, old.h, old.x, old.y);
        DrawDialog();
    }

    Display* d_;
    Random rng_;
    Window window_;
    Pixmap desk_;
    GC gc_;
    XFontStruct* font_ = nullptr;
    Visual* visual_;
    int depth_;
    int lineNumber_ = 0;
    int dialogX_ = 300;
    int dialogY_ = 520;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: qorview-scene REFERENCE.ppm [PAUSE_MS]\n");
        return 2;
    }
    // atoi gives 0 for text that is not a number, which means no pause.
    const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 300;
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    // Blocked before anything else, so a SIGUSR1 sent early stays pending for sigwait instead of
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "qorview-scene: cannot open the display\n");
        return 1;
    }
    // The layout constants and the pixel packing assume exactly this size and depth.
    if (DisplayWidth(display, DefaultScreen(display)) != kWidth ||
        DisplayHeight(display, DefaultScreen(display)) != kHeight ||
        DefaultDepth(display, DefaultScreen(display)) != 24) {
        std::fprintf(stderr, "qorview-scene: the display must be %dx%dx24\n", kWidth, kHeight);
        return 1;
    }
    Scene scene(display);
    scene.DrawInitial();
    std::printf("ready\n");
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    for (int step = 0; step < kChanges; ++step) {
        scene.Change(step);
        // The pause follows every change, the last included, before the screen is saved.
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (!scene.SaveScreen(argv[1])) {
        std::fprintf(stderr, "qorview-scene: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("done\n");
    std::fflush(stdout);
    // The process stays alive so the screen stays as saved; only a signal ends it.
    for (;;) {
        pause();
    }
}
