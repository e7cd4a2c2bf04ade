#include "viewer/AboutBox.h"

#include <algorithm>

#include "platform/Keyboard.h"
#include "platform/Surface.h"
#include "viewer/Appearance.h"

namespace viewer {

namespace {

constexpr const char* kBoxClass = "QORAboutBox";
constexpr const char* kTextClass = "QORAboutText";
constexpr const char* kButtonClass = "QORAboutButton";

constexpr int kClientWidth = 320;
constexpr int kMargin = 12;
constexpr int kLineHeight = 18;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 24;
constexpr std::uint32_t kButtonColour = 0x00E1E1E1;  // the OK button's face, 0x00BBGGRR

using platform::VK_ESCAPE;
using platform::VK_RETURN;
using platform::VK_SPACE;

// Paints the window's text on one line, centred, on its own background.
void PaintLabel(platform::Window window, platform::Colour background) {
    platform::PaintStruct ps;
    platform::BeginPaint(window, ps);
    if (platform::Surface* surface = platform::GetWindowSurface(window)) {
        surface->DrawCentredText(platform::GetWindowText(window), 0x000000, background);
    }
    platform::EndPaint(window, ps);
}

// A child that shows one line of text.
platform::LResult TextProc(platform::Window window, platform::MessageId message,
                           platform::WParam wParam, platform::LParam lParam) {
    if (message == platform::WM_PAINT) {
        PaintLabel(window, kButtonFace);
        return 0;
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

// The OK button: a click, Enter or space confirms the box.
platform::LResult ButtonProc(platform::Window window, platform::MessageId message,
                             platform::WParam wParam, platform::LParam lParam) {
    switch (message) {
        case platform::WM_LBUTTONUP:
            platform::PostMessage(platform::GetParent(window), platform::WM_COMMAND, kAboutOk, 0);
            return 0;
        case platform::WM_KEYDOWN:
            if (wParam == VK_RETURN || wParam == VK_SPACE) {
                platform::PostMessage(platform::GetParent(window), platform::WM_COMMAND, kAboutOk,
                                      0);
                return 0;
            }
            if (wParam == VK_ESCAPE) {
                platform::PostMessage(platform::GetParent(window), platform::WM_COMMAND,
                                      kAboutCancel, 0);
                return 0;
            }
            break;
        case platform::WM_PAINT:
            PaintLabel(window, kButtonColour);
            return 0;
        default:
            break;
    }
    return platform::DefWindowProc(window, message, wParam, lParam);
}

platform::LResult BoxProc(platform::Window window, platform::MessageId message,
                          platform::WParam wParam, platform::LParam lParam) {
    switch (message) {
        case platform::WM_COMMAND: {
            const int id = platform::LoWord(wParam);
            if (id == kAboutOk || id == kAboutCancel) {
                platform::DestroyWindow(window);
            }
            return 0;
        }
        case platform::WM_KEYDOWN:
            if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
                platform::DestroyWindow(window);
            }
            return 0;
        case platform::WM_CLOSE:
            platform::DestroyWindow(window);
            return 0;
        default:
            return platform::DefWindowProc(window, message, wParam, lParam);
    }
}

void RegisterAboutClasses() {
    platform::WindowClass box;
    box.name = kBoxClass;
    box.proc = BoxProc;
    box.background = kButtonFace;
    box.icon = kProgramIcon;
    platform::RegisterClass(box);
    platform::WindowClass text;
    text.name = kTextClass;
    text.proc = TextProc;
    text.background = kButtonFace;
    platform::RegisterClass(text);
    platform::WindowClass button;
    button.name = kButtonClass;
    button.proc = ButtonProc;
    button.background = kButtonColour;
    platform::RegisterClass(button);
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
    RegisterAboutClasses();
    const auto& lines = AboutLines();
    const int clientHeight =
        kMargin + static_cast<int>(lines.size()) * kLineHeight + kMargin + kButtonHeight + kMargin;
    const std::uint32_t style = platform::WS_POPUP | platform::WS_CAPTION | platform::WS_SYSMENU;
    platform::Rect outer{0, 0, kClientWidth, clientHeight};
    platform::AdjustWindowRect(outer, style);

    const platform::Window box = platform::CreateWindow(
        kBoxClass, kAboutCaption, style, 0, 0, outer.Width(), outer.Height(), platform::kNoWindow);
    if (box == platform::kNoWindow) {
        return;
    }
    int y = kMargin;
    for (const std::string& line : lines) {
        platform::CreateWindow(kTextClass, line, platform::WS_CHILD | platform::WS_VISIBLE, kMargin,
                               y, kClientWidth - 2 * kMargin, kLineHeight, box);
        y += kLineHeight;
    }
    const platform::Window ok = platform::CreateWindow(
        kButtonClass, "OK", platform::WS_CHILD | platform::WS_VISIBLE,
        (kClientWidth - kButtonWidth) / 2, y + kMargin, kButtonWidth, kButtonHeight, box);

    const bool ownerEnabled = owner != platform::kNoWindow && platform::IsWindowEnabled(owner);
    if (ownerEnabled) {
        platform::EnableWindow(owner, false);
    }
    if (opened) {
        opened(box);
    }
    CentreOnWorkArea(box);
    platform::SetFocus(ok);

    bool quit = false;
    int quitCode = 0;
    while (platform::IsWindow(box)) {
        platform::Message msg;
        if (!platform::GetMessage(msg)) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        platform::TranslateMessage(msg);
        platform::DispatchMessage(msg);
    }
    if (platform::IsWindow(box)) {
        platform::DestroyWindow(box);
    }
    if (ownerEnabled && platform::IsWindow(owner)) {
        platform::EnableWindow(owner, true);
        platform::SetForegroundWindow(owner);
    }
    if (quit) {
        platform::PostQuitMessage(quitCode);
    }
}

}  // namespace viewer

void CentreOnWorkArea(platform::Window window) {
    const platform::Rect work = platform::GetWorkArea();
    platform::Rect r;
    platform::GetWindowRect(window, r);
    const int w = std::min(r.Width(), work.Width());
    const int h = std::min(r.Height(), work.Height());
    const int x = work.left + (work.Width() - w) / 2;
    const int y = work.top + (work.Height() - h) / 2;
    platform::MoveWindow(window, x, y, w, h);
    platform::ShowWindow(window, platform::SW_SHOW);
    platform::SetForegroundWindow(window);
}
