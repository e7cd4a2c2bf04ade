/*
 * Builds the About box's dialog template in code from AboutLines, one centred static row per line
 * with the OK button centred below, and runs it through DialogBoxIndirect with a procedure that
 * sets the icon, hands the handle to `opened`, centres the box and ends it on OK or Cancel.
 */
#include "viewer/AboutBox.h"

#include <algorithm>

#include "platform/Dialog.h"
#include "viewer/Appearance.h"

namespace viewer {

namespace {

// Dialog units (a quarter of the font's average character width across, an eighth of its
// height down).
constexpr int kWidth = 212;
constexpr int kMargin = 8;
constexpr int kLineHeight = 10;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;

platform::DialogTemplate AboutTemplate() {
    platform::DialogTemplate t;
    t.caption = kAboutCaption;
    t.cx = kWidth;
    // y is the top of the next row; with the three lines it goes 8, 18, 28 and ends at 38, so the
    // button sits at y 46 and x (212 - 50) / 2 = 81, and cy is 38 + 8 + 14 + 8 = 68.
    int y = kMargin;
    for (const std::string& line : AboutLines()) {
        t.items.push_back({platform::kStaticClass, line, -1,
                           platform::WS_VISIBLE | platform::SS_CENTER, kMargin, y,
                           kWidth - 2 * kMargin, kLineHeight});
        y += kLineHeight;
    }
    t.items.push_back({platform::kButtonClass, "OK", kAboutOk,
                       platform::WS_VISIBLE | platform::WS_TABSTOP | platform::BS_DEFPUSHBUTTON,
                       (kWidth - kButtonWidth) / 2, y + kMargin, kButtonWidth, kButtonHeight});
    t.cy = y + kMargin + kButtonHeight + kMargin;
    return t;
}

}  // namespace

const std::vector<std::string>& AboutLines() {
    static const std::vector<std::string> lines = {
        "QORview",
        "Demo Client for live application sharing",
        "Tessaron Internet Agent viewer",
    };
    return lines;
}

void ShowAboutBox(platform::Window owner, const std::function<void(platform::Window)>& opened) {
    // Capturing `opened` by reference holds because DialogBoxIndirect runs the box to its end
    // before ShowAboutBox returns.
    auto proc = [&opened](platform::Window box, platform::MessageId message, platform::WParam wParam,
                          platform::LParam) {
        if (message == platform::WM_INITDIALOG) {
            platform::SendMessage(box, platform::WM_SETICON, platform::ICON_SMALL, kProgramIcon);
            if (opened) {
                opened(box);
            }
            CentreOnWorkArea(box);
            return true;
        }
        if (message == platform::WM_COMMAND) {
            const int id = platform::LoWord(wParam);
            // Cancel comes from Escape and the close box as well, so each way out ends the box
            // with its own id.
            if (id == kAboutOk || id == kAboutCancel) {
                platform::EndDialog(box, id);
                return true;
            }
        }
        return false;
    };
    // A quit request seen meanwhile ends the box and is posted again by the dialog.
    platform::DialogBoxIndirect(AboutTemplate(), owner, proc);
}

}  // namespace viewer

void CentreOnWorkArea(platform::Window window) {
    const platform::Rect work = platform::GetWorkArea();
    platform::Rect r;
    platform::GetWindowRect(window, r);
    // Clipping the size first keeps x and y inside the work area; a window larger than the work
    // area is shrunk to it.
    const int w = std::min(r.Width(), work.Width());
    const int h = std::min(r.Height(), work.Height());
    const int x = work.left + (work.Width() - w) / 2;
    const int y = work.top + (work.Height() - h) / 2;
    platform::MoveWindow(window, x, y, w, h);
    platform::ShowWindow(window, platform::SW_SHOW);
    platform::SetForegroundWindow(window);
}
