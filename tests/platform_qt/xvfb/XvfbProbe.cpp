// Run by the Xvfb smoke test on a display of its own: shows a captioned window through the
// Qt presenter, reads its client area back from the X server, then takes part in a
// clipboard exchange with xclip driven by the test. Reports on standard output, a line
// per step; ends 0 when every step went as expected.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Presenter.h"
#include "platform/PresenterInput.h"
#include "platform/Surface.h"
#include "platform/Window.h"
#include "platform/qt/QtPresenterFactory.h"
#include "platform/qt/QtTestDriver.h"

namespace {

using namespace platform;
namespace drv = platform::qt::testing;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void DrainModel() {
    Message msg;
    for (int i = 0; i < 1000 && PeekMessage(msg, true); ++i) {
        DispatchMessage(msg);
    }
}

bool Pump(const std::function<bool()>& done, int timeoutMs) {
    return drv::ProcessEventsUntil(
        [&] {
            DrainModel();
            return done();
        },
        timeoutMs);
}

std::uint32_t PatternAt(int x, int y) {
    return static_cast<std::uint32_t>(((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 |
                                      ((x ^ y) & 0xFF));
}

bool ShowAndReadBack(Window w) {
    Rect client;
    GetClientRect(w, client);
    InvalidateRect(w, nullptr, false);
    PaintStruct paint;
    BeginPaint(w, paint);
    Surface* surface = GetWindowSurface(w);
    for (int y = 0; y < surface->Height(); ++y) {
        for (int x = 0; x < surface->Width(); ++x) {
            surface->Row(y)[x] = PatternAt(x, y);
        }
    }
    EndPaint(w, paint);
    drv::Grab grab;
    const bool same = Pump(
        [&] {
            if (!drv::GrabClientFromScreen(w, grab) || grab.width != client.Width() ||
                grab.height != client.Height()) {
                return false;
            }
            for (int y = 0; y < grab.height; ++y) {
                for (int x = 0; x < grab.width; ++x) {
                    if (grab.pixels[static_cast<std::size_t>(y) * grab.width + x] !=
                        PatternAt(x, y)) {
                        return false;
                    }
                }
            }
            return true;
        },
        10000);
    Say(same ? "pixels exact " + std::to_string(grab.width) + "x" + std::to_string(grab.height)
             : "pixels differ");
    return same;
}

}  // namespace

int main(int argc, char** argv) {
    std::shared_ptr<Presenter> presenter = qt::MakeQtPresenter(argc, argv);
    if (!presenter) {
        Say("no display");
        return 2;
    }
    SetPresenter(presenter);
    RegisterClass("XvfbProbe", [](Window w, MessageId m, WParam wp, LParam lp) {
        return DefWindowProc(w, m, wp, lp);
    });
    const Window w = CreateWindow("XvfbProbe", "probe \x01title\xE9",
                                  WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, 40, 30,
                                  200, 150, kNoWindow);
    Pump([&] { return drv::WidgetVisible(w); }, 5000);
    Say("title " + drv::ShownTitle(w));
    bool ok = ShowAndReadBack(w);

    presenter->SetClipboardText("caf\xE9 au lait");
    Pump([] { return false; }, 200);
    Say("clipboard set");
    // The test puts "x\u20acy" on the clipboard with xclip; it arrives as Latin-1.
    ok = Pump([&] { return presenter->GetClipboardText() == "x?y"; }, 10000) && ok;
    Say("clipboard got " + presenter->GetClipboardText());

    DestroyWindow(w);
    drv::ProcessEvents();
    StopPresenterInput();
    SetPresenter(nullptr);
    presenter.reset();
    return ok ? 0 : 1;
}
