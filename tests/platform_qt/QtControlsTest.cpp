// The standard controls and template dialogs under the Qt presenter: real widgets that
// show the model's state, and the user's typing, clicks and keys on them reaching the
// program as its dialog procedure sees them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Dialog.h"
#include "platform/PresenterInput.h"
#include "platform/qt/QtTestDriver.h"
#include "tests/platform_qt/QtFixture.h"

namespace qvtest {
namespace {

namespace drv = platform::qt::testing;
using namespace platform;

constexpr int kHost = 1052;
constexpr int kPort = 1047;
constexpr int kPassword = 1054;
constexpr int kLabel = 1100;

// A proxy dialog: host, digits-only port, masked password, OK (default) and Cancel.
DialogTemplate ProxyTemplate() {
    DialogTemplate t;
    t.caption = "Proxy";
    t.cx = 164;
    t.cy = 86;
    const std::uint32_t edit = WS_VISIBLE | WS_BORDER | WS_TABSTOP;
    t.items = {
        {kStaticClass, "Http Proxy Host:", kLabel, WS_VISIBLE, 7, 8, 60, 8},
        {kEditClass, "", kHost, edit | ES_AUTOHSCROLL, 70, 6, 87, 12},
        {kEditClass, "", kPort, edit | ES_NUMBER, 70, 22, 40, 12},
        {kEditClass, "", kPassword, edit | ES_PASSWORD, 70, 38, 87, 12},
        {kButtonClass, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 30, 64, 50, 14},
        {kButtonClass, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 90, 64, 50, 14},
    };
    return t;
}

// The dialog run modally on a thread of its own (as the program's splash thread runs
// it), owned by a window of that thread; what its procedure saw is kept.
class ProxyDialog {
public:
    ProxyDialog() {
        thread_ = std::thread([this] { Run(); });
    }
    ~ProxyDialog() {
        // A failed case leaves the dialog up: it is cancelled so the thread can end.
        if (!done_ && dialog_ != kNoWindow) {
            EndDialog(dialog_, IDCANCEL);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // Pumps until the dialog shows on the desktop as the active window, and the model
    // has heard all the desktop said about it.
    bool WaitShown() {
        const bool shown = PumpUntil([this] {
            const Window d = dialog_.load();
            return d != kNoWindow && drv::DialogOf(d).visible && drv::IsActive(d) &&
                   GetForegroundWindow() == d;
        });
        FlushPresenterInput();
        Pump();
        return shown;
    }
    // Pumps until DialogBoxIndirect has returned; its answer (-2 when it did not).
    std::intptr_t WaitResult() {
        if (!PumpUntil([this] { return done_.load(); })) {
            return -2;
        }
        thread_.join();
        return result_.load();
    }
    Window Dialog() const { return dialog_.load(); }
    Window Owner() const { return owner_.load(); }
    Window Item(int id) const { return GetDlgItem(Dialog(), id); }
    // The texts the procedure read at each EN_CHANGE of the item.
    std::vector<std::string> Changes(int id) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [item, text] : changes_) {
            if (item == id) {
                out.push_back(text);
            }
        }
        return out;
    }
    // What OK read from the edits.
    std::vector<std::string> AtOk() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return atOk_;
    }

private:
    void Run() {
        const Window owner =
            CreateWindow(LoggingClass(log_), "owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 400,
                         300, kNoWindow);
        owner_ = owner;
        result_ = DialogBoxIndirect(
            ProxyTemplate(), owner,
            [this](Window d, MessageId m, WParam wp, LParam) { return Procedure(d, m, wp); });
        DestroyWindow(owner);
        done_ = true;
    }

    bool Procedure(Window d, MessageId message, WParam wParam) {
        if (message == WM_INITDIALOG) {
            dialog_ = d;
            SetDlgItemText(d, kHost, "proxy.local");
            SetDlgItemInt(d, kPort, 3128, false);
            return true;
        }
        if (message != WM_COMMAND) {
            return false;
        }
        const int id = LoWord(wParam);
        if (HiWord(wParam) == EN_CHANGE) {
            std::lock_guard<std::mutex> lock(mutex_);
            changes_.emplace_back(id, GetDlgItemText(d, id));
        } else if (id == IDOK) {
            bool translated = false;
            const std::int64_t port = GetDlgItemInt(d, kPort, &translated, true);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                atOk_ = {GetDlgItemText(d, kHost), translated ? std::to_string(port) : "-",
                         GetDlgItemText(d, kPassword)};
            }
            EndDialog(d, IDOK);
        } else if (id == IDCANCEL) {
            EndDialog(d, IDCANCEL);
        }
        return false;
    }

    MessageLog log_;
    std::thread thread_;
    std::atomic<Window> dialog_{kNoWindow};
    std::atomic<Window> owner_{kNoWindow};
    std::atomic<bool> done_{false};
    std::atomic<std::intptr_t> result_{-2};
    mutable std::mutex mutex_;
    std::vector<std::pair<int, std::string>> changes_;
    std::vector<std::string> atOk_;
};

TEST_F(QtTest, DialogShowsRealControlsModalToItsOwner) {
    ProxyDialog dialog;
    ASSERT_TRUE(dialog.WaitShown());
    const drv::ShownDialog shown = drv::DialogOf(dialog.Dialog());
    EXPECT_TRUE(shown.modal);
    EXPECT_TRUE(shown.fixedSize);
    EXPECT_FALSE(shown.maximiseBox);
    EXPECT_EQ(shown.owner, dialog.Owner());

    const drv::ShownControl label = drv::ControlOf(dialog.Item(kLabel));
    EXPECT_EQ(label.widget, "label");
    EXPECT_EQ(label.text, "Http Proxy Host:");
    // The template's 8-point face, which Linux lacks.
    EXPECT_EQ(label.fontFamily, "DejaVu Sans");
    EXPECT_EQ(label.fontPixelSize, 11);

    const drv::ShownControl host = drv::ControlOf(dialog.Item(kHost));
    EXPECT_EQ(host.widget, "edit");
    EXPECT_EQ(host.text, "proxy.local");
    EXPECT_FALSE(host.password);
    EXPECT_TRUE(PumpUntil([&] { return drv::ControlOf(dialog.Item(kHost)).focused; }))
        << "the first tab stop starts with the keyboard";
    EXPECT_EQ(drv::ControlOf(dialog.Item(kPort)).text, "3128");
    EXPECT_TRUE(drv::ControlOf(dialog.Item(kPassword)).password);
    const drv::ShownControl ok = drv::ControlOf(dialog.Item(IDOK));
    EXPECT_EQ(ok.widget, "button");
    EXPECT_TRUE(ok.isDefault);
    EXPECT_FALSE(drv::ControlOf(dialog.Item(IDCANCEL)).isDefault);

    ASSERT_TRUE(drv::PressKey(dialog.Dialog(), drv::Key::kEscape));
    EXPECT_EQ(dialog.WaitResult(), IDCANCEL);
    EXPECT_TRUE(PumpUntil([&] { return !drv::HasWidget(dialog.Dialog()); }));
}

TEST_F(QtTest, TypingIntoTheDialogReachesItsProcedureAndOkEndsIt) {
    ProxyDialog dialog;
    ASSERT_TRUE(dialog.WaitShown());

    ASSERT_TRUE(drv::TypeInto(dialog.Item(kHost), "\b\b\b\b\bhost"));
    ASSERT_TRUE(PumpUntil([&] {
        const auto changes = dialog.Changes(kHost);
        return !changes.empty() && changes.back() == "proxy.host";
    }));

    // Letters are refused by the digits-only edit: neither shown nor sent.
    ASSERT_TRUE(drv::TypeInto(dialog.Item(kPort), "\b\b\b\b8a0B"));
    EXPECT_EQ(drv::ControlOf(dialog.Item(kPort)).text, "80");
    ASSERT_TRUE(PumpUntil([&] {
        const auto changes = dialog.Changes(kPort);
        return !changes.empty() && changes.back() == "80";
    }));
    for (const std::string& text : dialog.Changes(kPort)) {
        EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    }

    ASSERT_TRUE(drv::TypeInto(dialog.Item(kPassword), "s3cr\xC3\xA9t"));
    const drv::ShownControl password = drv::ControlOf(dialog.Item(kPassword));
    EXPECT_TRUE(password.password);
    EXPECT_EQ(password.text, "s3cr\xC3\xA9t");

    ASSERT_TRUE(drv::ClickControl(dialog.Item(IDOK)));
    EXPECT_EQ(dialog.WaitResult(), IDOK);
    // The program's text is Latin-1.
    EXPECT_EQ(dialog.AtOk(), (std::vector<std::string>{"proxy.host", "80", "s3cr\xE9t"}));
}

TEST_F(QtTest, DialogKeysReachTheModelFromTheFocusedControl) {
    struct Case {
        const char* name;
        std::vector<drv::Key> keys;
        int focusAfter;  // the item the keyboard is in before the last key
        std::intptr_t result;
    };
    using K = drv::Key;
    const Case cases[] = {
        {"Enter in an edit presses the default button", {K::kReturn}, kHost, IDOK},
        {"Escape cancels", {K::kEscape}, kHost, IDCANCEL},
        {"Tab moves on, Enter still presses the default", {K::kTab, K::kReturn}, kPort, IDOK},
        {"Enter on the focused Cancel button", {K::kBacktab, K::kReturn}, IDCANCEL, IDCANCEL},
        {"Shift+Tab and Tab come back", {K::kBacktab, K::kTab, K::kEscape}, kHost, IDCANCEL},
    };
    for (const Case& c : cases) {
        ProxyDialog dialog;
        ASSERT_TRUE(dialog.WaitShown()) << c.name;
        ASSERT_TRUE(PumpUntil([&] { return drv::ControlOf(dialog.Item(kHost)).focused; }));
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            if (i + 1 == c.keys.size()) {
                // The keyboard follows the model's focus, not Qt's own focus chain.
                EXPECT_TRUE(PumpUntil([&] {
                    return drv::FocusedIn(dialog.Dialog()) == dialog.Item(c.focusAfter);
                })) << c.name;
            }
            ASSERT_TRUE(drv::PressKey(dialog.Dialog(), c.keys[i])) << c.name;
            FlushPresenterInput();
        }
        EXPECT_EQ(dialog.WaitResult(), c.result) << c.name;
    }
}

TEST_F(QtTest, ClickingIntoAnEditMovesTheModelsFocus) {
    ProxyDialog dialog;
    ASSERT_TRUE(dialog.WaitShown());
    ASSERT_TRUE(drv::ClickControl(dialog.Item(kPassword)));
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == dialog.Item(kPassword); }));
    // Enter now comes from the password edit, which the dialog still answers with OK.
    ASSERT_TRUE(drv::PressKey(dialog.Dialog(), drv::Key::kReturn));
    EXPECT_EQ(dialog.WaitResult(), IDOK);
}

// ----- Controls outside dialogs -----

class ControlTest : public QtTest {
protected:
    Window Control(const char* className, const std::string& text, std::uint32_t style, int w,
                   int h) {
        if (top_ == kNoWindow) {
            top_ = TopLevel(WS_POPUP | WS_VISIBLE, 400, 300);
        }
        const Window control =
            CreateControl(className, text, style | WS_VISIBLE, 10, 10, w, h, top_, ++ids_);
        Pump();
        return control;
    }
    Window top_ = kNoWindow;
    int ids_ = 100;
};

TEST_F(ControlTest, ProgressBarFollowsStepsAndWraps) {
    const Window bar = Control(kProgressClass, "", 0, 150, 18);
    SendMessage(bar, PBM_SETRANGE, 0, MakeLParam(0, 21));
    SendMessage(bar, PBM_SETSTEP, 1, 0);
    Pump();
    EXPECT_EQ(drv::ControlOf(bar).widget, "progress");
    EXPECT_EQ(drv::ControlOf(bar).maximum, 21);
    const std::pair<int, int> steps[] = {{1, 1}, {19, 20}, {1, 21}, {1, 0}, {2, 2}};
    for (const auto& [count, expected] : steps) {
        for (int i = 0; i < count; ++i) {
            SendMessage(bar, PBM_STEPIT, 0, 0);
        }
        ASSERT_TRUE(PumpUntil([&] { return drv::ControlOf(bar).value == expected; }))
            << "after " << count << " more, shown " << drv::ControlOf(bar).value;
    }
}

TEST_F(ControlTest, AutoScrollingLogShowsItsNewestLine) {
    const Window pane =
        Control(kEditClass, "", WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 290, 95);
    std::string text;
    std::string shown;
    for (int i = 0; i < 30; ++i) {
        // As the program logs: the whole text set again with each new line.
        text += "step " + std::to_string(i) + "\r\n";
        shown += "step " + std::to_string(i) + "\n";
        ASSERT_TRUE(SetWindowText(pane, text));
        Pump();
    }
    const drv::ShownControl log = drv::ControlOf(pane);
    EXPECT_EQ(log.widget, "multiline");
    EXPECT_EQ(log.text, shown);
    EXPECT_TRUE(log.scrolls);
    EXPECT_TRUE(log.atEnd);
}

TEST_F(ControlTest, TextTypedWhileTheEchoArrivesIsKept) {
    const Window edit = Control(kEditClass, "", WS_BORDER, 120, 20);
    ASSERT_TRUE(drv::TypeInto(edit, "a"));
    FlushPresenterInput();  // the model has "a"; its echo waits in Qt's queue
    // The input thread is held (it sends to this thread, which is not handling its
    // messages yet), so the model takes nothing more meanwhile.
    input::CursorOver(top_);
    ASSERT_TRUE(drv::TypeInto(edit, "b"));
    drv::ProcessEvents(20);  // the echo of "a" arrives
    EXPECT_EQ(drv::ControlOf(edit).text, "ab");
    ASSERT_TRUE(PumpUntil([&] { return GetWindowText(edit) == "ab"; }));
    Pump();
    EXPECT_EQ(drv::ControlOf(edit).text, "ab");

    // The program's own change is shown.
    ASSERT_TRUE(SetWindowText(edit, "set"));
    ASSERT_TRUE(PumpUntil([&] { return drv::ControlOf(edit).text == "set"; }));
}

TEST_F(ControlTest, ButtonsAndLabelsFollowTheModel) {
    const Window box = Control(kButtonClass, "Remember", BS_AUTOCHECKBOX, 100, 18);
    EXPECT_EQ(drv::ControlOf(box).widget, "checkbox");
    EXPECT_FALSE(drv::ControlOf(box).checked);
    ASSERT_TRUE(drv::ClickControl(box));
    ASSERT_TRUE(PumpUntil([&] { return SendMessage(box, BM_GETCHECK, 0, 0) == BST_CHECKED; }));
    EXPECT_TRUE(PumpUntil([&] { return drv::ControlOf(box).checked; }));

    const Window label = Control(kStaticClass, "line one\r\nline two", SS_CENTER, 100, 30);
    EXPECT_EQ(drv::ControlOf(label).text, "line one\nline two");
    EnableWindow(label, false);
    ShowWindow(box, SW_HIDE);
    ASSERT_TRUE(PumpUntil([&] { return !drv::ControlOf(label).enabled; }));
    EXPECT_TRUE(PumpUntil([&] { return !drv::ControlOf(box).visible; }));
}

// ----- Fonts -----

TEST_F(ControlTest, FontsMapToTheDesktopsAndMeasureAsShown) {
    const bool liberation = drv::FontInstalled("Liberation Sans");
    struct Case {
        FontSpec spec;
        std::string family;
        int pixelSize;  // 0: only the cell height is checked
        int weight;
    };
    const Case cases[] = {
        {{"Arial", 13, FW_NORMAL}, liberation ? "Liberation Sans" : "DejaVu Sans", 0, 400},
        {{"arial", 16, FW_BOLD}, liberation ? "Liberation Sans" : "DejaVu Sans", 0, 700},
        {{"MS Sans Serif", -11, FW_NORMAL}, "DejaVu Sans", 11, 400},
        {{"No Such Face", -20, FW_NORMAL}, "DejaVu Sans", 20, 400},
        {{"", 0, 0}, "DejaVu Sans", 11, 400},
    };
    for (const Case& c : cases) {
        const drv::MappedFont font = drv::MapFont(c.spec);
        EXPECT_EQ(font.family, c.family) << c.spec.face;
        EXPECT_EQ(font.weight, c.weight) << c.spec.face;
        if (c.pixelSize != 0) {
            EXPECT_EQ(font.pixelSize, c.pixelSize) << c.spec.face;
        } else {
            // The largest size whose line fits the cell.
            EXPECT_LE(font.lineHeight, c.spec.height) << c.spec.face;
            EXPECT_GT(drv::MapFont({c.spec.face, -(font.pixelSize + 1), c.spec.weight}).lineHeight,
                      c.spec.height)
                << c.spec.face;
        }
        // Measured on another thread as on Qt's, with the font the widgets use.
        auto measured = std::async(std::launch::async,
                                   [&] { return Presenter().MeasureText(c.spec, "Connecting"); });
        ASSERT_TRUE(PumpUntil([&] {
            return measured.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
        }));
        const TextExtent extent = measured.get();
        EXPECT_EQ(extent.height, font.lineHeight) << c.spec.face;
        EXPECT_GT(extent.width, 0) << c.spec.face;
        const TextExtent wider = Presenter().MeasureText(c.spec, "Connecting ...");
        EXPECT_GT(wider.width, extent.width) << c.spec.face;
    }

    // A control given a font shows it.
    const Font bold = CreateFont(16, FW_BOLD, "Arial");
    const Window status = Control(kStaticClass, "Connection in progress ...", SS_LEFT, 200, 30);
    SendMessage(status, WM_SETFONT, static_cast<WParam>(bold), 1);
    ASSERT_TRUE(PumpUntil([&] { return drv::ControlOf(status).fontWeight == 700; }));
    EXPECT_EQ(drv::ControlOf(status).fontFamily, cases[1].family);
    DeleteFont(bold);
}

}  // namespace
}  // namespace qvtest
