// The standard controls in the window model: their messages' answers, what the user's
// edits and clicks become (filtered text, notifications with the control's id), the
// text serial a presenter goes by, fonts and the headless text metrics, and the
// pictures that never show a password.
#include "platform/Controls.h"

#include "platform/Keyboard.h"
#include "platform/PresenterInput.h"
#include "tests/platform/WindowTestSupport.h"

using namespace platform;

namespace {

// Each test gets a visible 400 x 300 parent window whose class records every message into log_, so
// the WM_COMMANDs sent by its child controls can be read back with TakeCommands.
class ControlsTest : public qvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // The parent's class writes each message it receives into log_. TakeCommands reads that
        // log, so a test that replaces the parent's procedure must keep adding to log_.
        parent_ = CreateWindow(qvtest::LoggingClass(log_), "parent",
                               WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, kNoWindow);
        ASSERT_NE(parent_, kNoWindow);
    }
    void TearDown() override {
        // Input a test queued but never settled is flushed while the parent still exists, before
        // the window is destroyed.
        FlushPresenterInput();
        DestroyWindow(parent_);
        WindowTest::TearDown();
    }
    // The WM_COMMANDs the parent got since the last call: (id, code, control).
    struct Command {
        int id;
        int code;
        Window control;
        bool operator==(const Command& o) const {
            return id == o.id && code == o.code && control == o.control;
        }
    };
    // Returns only the WM_COMMAND entries past seen_, then moves seen_ to the log's current count
    // so that a later call does not repeat them. For example, with three logged commands and seen_
    // at 1, entries 1 and 2 come back and seen_ becomes 3.
    std::vector<Command> TakeCommands() {
        std::vector<Command> out;
        const auto entries = log_.Of({WM_COMMAND});
        for (std::size_t i = seen_; i < entries.size(); ++i) {
            // The low word of wParam is the control's id, the high word is the notification code,
            // and lParam is the control's handle.
            out.push_back({LoWord(entries[i].wParam), HiWord(entries[i].wParam),
                           static_cast<Window>(entries[i].lParam)});
        }
        seen_ = entries.size();
        return out;
    }
    // A failed lookup is recorded as a test failure but does not stop the test; the state of the
    // default WindowInfo is then returned.
    ControlState StateOf(Window control) {
        WindowInfo info;
        EXPECT_TRUE(GetWindowInfo(control, info));
        return info.control;
    }
    // Presenter input is flushed first so that the messages it produces are queued, and then
    // delivered by Drain before the test makes its checks.
    void Settle() {
        FlushPresenterInput();
        qvtest::Drain();
    }

    qvtest::MessageLog log_;
    Window parent_ = kNoWindow;
    // The number of WM_COMMAND log entries that TakeCommands has already handed out.
    std::size_t seen_ = 0;
};

TEST_F(ControlsTest, ClassesAreBuiltInAndKnowTheirIds) {
    const Window edit = CreateControl("edit", "", WS_VISIBLE, 0, 0, 50, 20, parent_, 1047);
    const Window bar = CreateControl("MSCTLS_PROGRESS32", "", WS_VISIBLE, 0, 30, 50, 20, parent_, 9);
    ASSERT_NE(edit, kNoWindow);
    ASSERT_NE(bar, kNoWindow);
    EXPECT_EQ(ControlKindOf(edit), ControlKind::kEdit);
    EXPECT_EQ(ControlKindOf(bar), ControlKind::kProgress);
    EXPECT_EQ(ControlKindOf(parent_), ControlKind::kNone);
    EXPECT_EQ(GetDlgCtrlID(edit), 1047);
    EXPECT_EQ(GetDlgCtrlID(parent_), 0);
    WindowInfo info;
    ASSERT_TRUE(GetWindowInfo(edit, info));
    EXPECT_EQ(info.id, 1047);
    // Only WS_VISIBLE was passed in, yet the control is created as a child of the given parent.
    EXPECT_TRUE(info.style & WS_CHILD);
    EXPECT_EQ(info.control.font, DefaultGuiFont());
    // Without a parent the control is not created, and kNoWindow comes back.
    EXPECT_EQ(CreateControl(kStaticClass, "", 0, 0, 0, 1, 1, kNoWindow, 1), kNoWindow);
}

// In each step below, the answer is the previous value. SETRANGE and SETSTEP return the old range
// and step, and STEPIT and DELTAPOS return the old position. The first answer, (0, 100), is the
// default range.
TEST_F(ControlsTest, ProgressBarAnswersAndWraps) {
    const Window bar = CreateControl(kProgressClass, "", WS_VISIBLE, 0, 0, 150, 18, parent_, 0);
    struct Step {
        MessageId message;
        WParam wParam;
        LParam lParam;
        LResult answer;
        int position;  // afterwards
    };
    const Step steps[] = {
        {PBM_SETRANGE, 0, MakeLParam(0, 21), MakeLParam(0, 100), 0},
        {PBM_SETSTEP, 1, 0, 10, 0},
        {PBM_SETPOS, 20, 0, 0, 20},
        {PBM_STEPIT, 0, 0, 20, 21},
        {PBM_STEPIT, 0, 0, 21, 0},  // past the maximum: back to the minimum
        {PBM_DELTAPOS, 5, 0, 0, 5},
        {PBM_DELTAPOS, static_cast<WParam>(-9), 0, 5, 0},  // kept within the range
        {PBM_SETPOS, 99, 0, 0, 21},
        {PBM_SETRANGE, 0, MakeLParam(2, 10), MakeLParam(0, 21), 10},
        {PBM_SETSTEP, static_cast<WParam>(-3), 0, 1, 10},
        {PBM_STEPIT, 0, 0, 10, 7},
        {PBM_STEPIT, 0, 0, 7, 4},
        {PBM_STEPIT, 0, 0, 4, 10},  // below the minimum: round to the maximum
        {PBM_GETPOS, 0, 0, 10, 10},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        // The step index labels any failure, so a mismatch points at its row in the table.
        EXPECT_EQ(SendMessage(bar, s.message, s.wParam, s.lParam), s.answer) << i;
        EXPECT_EQ(StateOf(bar).position, s.position) << i;
    }
    // After the last step: the position 21 was clamped to 10 by the new range, then stepped 10 → 7
    // → 4. The next step gave 1, which is below 2, so it wrapped to the maximum, 10.
    const ControlState state = StateOf(bar);
    EXPECT_EQ(state.rangeMin, 2);
    EXPECT_EQ(state.rangeMax, 10);
    EXPECT_EQ(state.step, -3);
}

TEST_F(ControlsTest, EditMessagesAndTheProgramsOwnChanges) {
    const Window edit = CreateControl(kEditClass, "", WS_VISIBLE, 0, 0, 100, 20, parent_, 5);
    // This is the baseline. Each change the program makes to the text should raise the serial by
    // exactly one.
    const std::uint32_t serial = StateOf(edit).textSerial;
    ASSERT_TRUE(SetWindowText(edit, "hello world"));
    EXPECT_EQ(StateOf(edit).textSerial, serial + 1);
    // An end of -1 selects to the end of the text. EM_GETSEL packs the start in the low word and
    // the end in the high word, so "world" is (6, 11).
    SendMessage(edit, EM_SETSEL, 6, -1);
    EXPECT_EQ(SendMessage(edit, EM_GETSEL, 0, 0), MakeLParam(6, 11));
    // The selected "world" is replaced, and the caret collapses to the end of the inserted text,
    // (11, 11).
    SendMessage(edit, EM_REPLACESEL, 0, reinterpret_cast<LParam>("there"));
    EXPECT_EQ(GetWindowText(edit), "hello there");
    EXPECT_EQ(SendMessage(edit, EM_GETSEL, 0, 0), MakeLParam(11, 11));
    EXPECT_EQ(StateOf(edit).textSerial, serial + 2);
    SendMessage(edit, WM_SETTEXT, 0, reinterpret_cast<LParam>("a\r\nb\r\nc"));
    EXPECT_EQ(StateOf(edit).textSerial, serial + 3);
    // The CR LF pairs stay in the text, which has a length of 7, but a single-line edit still
    // reports one line.
    EXPECT_EQ(SendMessage(edit, EM_GETLINECOUNT, 0, 0), 1) << "single-line";
    EXPECT_EQ(SendMessage(edit, WM_GETTEXTLENGTH, 0, 0), 7);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // A 4-byte buffer takes 3 characters and a terminator. The answer counts only the characters
    // copied.
    EXPECT_EQ(SendMessage(edit, WM_GETTEXT, sizeof buffer, reinterpret_cast<LParam>(buffer)), 3);
    EXPECT_STREQ(buffer, "a\r\n");

    const Window pane = CreateControl(kEditClass, "a\r\nb\r\nc",
                                      WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL, 0,
                                      30, 100, 60, parent_, 6);
    EXPECT_EQ(SendMessage(pane, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_TRUE(GetWindowStyle(pane) & WS_VSCROLL);

    const Font bold = CreateFont(16, FW_BOLD, "Arial");
    // The handle is passed in wParam. WM_GETFONT gives back the same handle.
    SendMessage(edit, WM_SETFONT, bold, 1);
    EXPECT_EQ(static_cast<Font>(SendMessage(edit, WM_GETFONT, 0, 0)), bold);
    EXPECT_EQ(StateOf(edit).font, (FontSpec{"Arial", 16, FW_BOLD}));
    EXPECT_TRUE(DeleteFont(bold));
    // The control holds the font's description, not just the handle, so deleting the handle leaves
    // the edit's font in place.
    EXPECT_EQ(StateOf(edit).font, (FontSpec{"Arial", 16, FW_BOLD})) << "the control keeps it";
    EXPECT_TRUE(TakeCommands().empty()) << "the program's own changes notify nobody";
}

// Every edit starts as "7". Typed text that survives filtering unchanged needs no redraw, so the
// serial stays put. Text that was filtered or refused moves the serial, so the widget shows the
// edit's real text again. A change notifies only when the held text differs from "7". A disabled
// edit ignores the input altogether.
TEST_F(ControlsTest, TypedTextIsFilteredAsTheEditsStyleSays) {
    struct Case {
        const char* name;
        std::uint32_t style;
        WParam limit;  // EM_LIMITTEXT, 0: none sent
        bool disabled;
        const char* typed;
        const char* text;  // what the edit then holds (it starts as "7")
        bool notified;
        bool serialMoved;  // the widget must be shown the edit's text again
    };
    const Case cases[] = {
        {"plain", ES_AUTOHSCROLL, 0, false, "proxy.example", "proxy.example", true, false},
        {"digits only", ES_NUMBER, 0, false, "80a8-0", "8080", true, true},
        {"limit", 0, 4, false, "123456", "1234", true, true},
        {"digits and limit", ES_NUMBER, 3, false, "1x2345", "123", true, true},
        {"unchanged", ES_NUMBER, 0, false, "7z", "7", false, true},
        {"read-only", ES_READONLY, 0, false, "changed", "7", false, true},
        {"disabled", 0, 0, true, "changed", "7", false, false},
        {"password", ES_PASSWORD, 0, false, "s3cret", "s3cret", true, false},
    };
    // The id is pre-incremented, so the first edit is 101 and `id` equals the current edit's id
    // when its expected command is built.
    int id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Window edit = CreateControl(kEditClass, "7", WS_VISIBLE | c.style | WS_TABSTOP, 0,
                                          0, 100, 20, parent_, ++id);
        // A limit of 0 in the table means no EM_LIMITTEXT is sent at all.
        if (c.limit != 0) {
            SendMessage(edit, EM_LIMITTEXT, c.limit, 0);
        }
        // This is called for every case, so the enabled cases are enabled explicitly.
        EnableWindow(edit, !c.disabled);
        const std::uint32_t serial = StateOf(edit).textSerial;
        input::ControlEdited(edit, c.typed);
        Settle();
        EXPECT_EQ(GetWindowText(edit), c.text);
        EXPECT_EQ(StateOf(edit).textSerial != serial, c.serialMoved);
        const std::vector<Command> want =
            c.notified ? std::vector<Command>{{id, EN_CHANGE, edit}} : std::vector<Command>{};
        EXPECT_EQ(TakeCommands(), want);
        // Each case uses a fresh control, so no text, limit or state carries over to the next
        // case.
        DestroyWindow(edit);
    }
}

TEST_F(ControlsTest, ButtonClicksReachTheParentWithTheButtonsId) {
    const Window push = CreateControl(kButtonClass, "OK", WS_VISIBLE, 0, 0, 60, 18, parent_, 1);
    const Window check =
        CreateControl(kButtonClass, "Remember", WS_VISIBLE | BS_AUTOCHECKBOX, 0, 20, 90, 18,
                      parent_, 7);
    const Window manual =
        CreateControl(kButtonClass, "Manual", WS_VISIBLE | BS_CHECKBOX, 0, 40, 90, 18, parent_, 8);
    // The parent reads the check box as the notification arrives: it has turned already.
    std::vector<LResult> checkSeen;
    // The replacement procedure keeps logging into log_, so TakeCommands still sees the commands.
    // It reads the check state while each notification from id 7 is still being handled.
    SetWindowProc(parent_, [&](Window w, MessageId m, WParam wp, LParam lp) -> LResult {
        log_.Add({w, m, wp, lp, 0});
        if (m == WM_COMMAND && LoWord(wp) == 7) {
            checkSeen.push_back(SendMessage(check, BM_GETCHECK, 0, 0));
        }
        return DefWindowProc(w, m, wp, lp);
    });

    // These clicks arrive as user input and are delivered only by Settle.
    input::ControlClicked(push);
    input::ControlClicked(check);
    Settle();
    // A programmatic click notifies just as a user click does, and it turns the auto check box
    // back off.
    SendMessage(check, BM_CLICK, 0, 0);
    SendMessage(push, WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(5, 5));
    SendMessage(push, WM_LBUTTONUP, 0, MakeLParam(5, 5));
    // No press is pending after the release above, and this one is outside the 60-pixel width, so
    // no command is sent.
    SendMessage(push, WM_LBUTTONUP, 0, MakeLParam(70, 5));  // released off the button
    SendMessage(push, WM_KEYDOWN, VK_SPACE, 0);
    SendMessage(manual, BM_CLICK, 0, 0);
    EXPECT_EQ(GetFocus(), push);
    // The order is push and check (user clicks), check (BM_CLICK), push (press and release), push
    // (space key), manual (BM_CLICK). The off-button release has no entry.
    const std::vector<Command> want = {{1, BN_CLICKED, push},   {7, BN_CLICKED, check},
                                       {7, BN_CLICKED, check},  {1, BN_CLICKED, push},
                                       {1, BN_CLICKED, push},   {8, BN_CLICKED, manual}};
    EXPECT_EQ(TakeCommands(), want);
    EXPECT_EQ(checkSeen, (std::vector<LResult>{BST_CHECKED, BST_UNCHECKED}));
    // BS_CHECKBOX notifies on a click but leaves its state unchanged until BM_SETCHECK is sent.
    EXPECT_EQ(SendMessage(manual, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "no automatic turn";
    SendMessage(manual, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_EQ(StateOf(manual).check, BST_CHECKED);

    // Disabled buttons, and buttons in a disabled window, ignore the user.
    EnableWindow(check, false);
    input::ControlClicked(check);
    EnableWindow(check, true);
    EnableWindow(parent_, false);
    input::ControlClicked(push);
    Settle();
    EnableWindow(parent_, true);
    EXPECT_TRUE(TakeCommands().empty());
    EXPECT_EQ(StateOf(check).check, BST_UNCHECKED);
}

TEST_F(ControlsTest, PicturesShowControlsButNeverAPassword) {
    // Rendered pixels are kept so that Shown can return each control's image.
    presenter_->KeepPixels(true);
    const Window secret = CreateControl(kEditClass, "hunter2", WS_VISIBLE | ES_PASSWORD, 0, 0, 100,
                                        20, parent_, 1);
    const Window stars = CreateControl(kEditClass, "*******", WS_VISIBLE, 0, 30, 100, 20, parent_, 2);
    const Window plain = CreateControl(kEditClass, "hunter2", WS_VISIBLE, 0, 60, 100, 20, parent_, 3);
    const Window bar = CreateControl(kProgressClass, "", WS_VISIBLE, 0, 90, 100, 20, parent_, 4);
    // With the default range of 0 to 100, position 50 fills half of the 100-pixel bar. x = 20 and
    // x = 80 fall on either side of the fill.
    SendMessage(bar, PBM_SETPOS, 50, 0);
    qvtest::Drain();
    const auto secretImage = presenter_->Shown(secret);
    ASSERT_EQ(secretImage.width, 100);
    // The password edit draws exactly like a plain edit that holds seven asterisks, one per
    // character of its text, and unlike the same text shown in plain form.
    EXPECT_EQ(secretImage.pixels, presenter_->Shown(stars).pixels);
    EXPECT_NE(secretImage.pixels, presenter_->Shown(plain).pixels);
    const auto barImage = presenter_->Shown(bar);
    ASSERT_EQ(barImage.width, 100);
    EXPECT_NE(barImage.At(20, 10), barImage.At(80, 10)) << "half the bar is filled";
}

TEST(TextFontTest, HandlesDescribeTheirFontsAndTheHeadlessMetricsAreFixed) {
    // Point sizes become negative pixel heights: 8 → -11, 10 → -13, 12 → -16.
    EXPECT_EQ(PointsToHeight(8), -11);
    EXPECT_EQ(PointsToHeight(10), -13);
    EXPECT_EQ(PointsToHeight(12), -16);
    EXPECT_EQ(DefaultGuiFont(), (FontSpec{"MS Sans Serif", -11, FW_NORMAL}));
    const Font a = CreateFont(13, FW_NORMAL, "Arial");
    const Font b = CreateFont(16, FW_BOLD, "Arial");
    EXPECT_NE(a, b);
    EXPECT_EQ(GetFontSpec(b), (FontSpec{"Arial", 16, FW_BOLD}));
    EXPECT_TRUE(DeleteFont(a));
    // A handle can be deleted only once. A deleted handle, like kNoFont, then describes the
    // default GUI font.
    EXPECT_FALSE(DeleteFont(a));
    EXPECT_EQ(GetFontSpec(a), DefaultGuiFont());
    EXPECT_EQ(GetFontSpec(kNoFont), DefaultGuiFont());
    DeleteFont(b);

    // The headless presenter's metrics are fixed per font, so the extents below are exact.
    SetPresenter(std::make_shared<HeadlessPresenter>());
    struct Case {
        FontSpec font;
        const char* text;
        TextExtent extent;
    };
    // Width is characters × per-character width. "Cancel" in 13-high Arial takes 6 each. 16-high
    // bold "Go" takes 8 each, one more than regular. A height of 0 gives the default 13. The
    // 1-high "Tiny" gives 1 × 1 per character.
    const Case cases[] = {
        {{"MS Sans Serif", -11, FW_NORMAL}, "ABCD", {24, 13}},  // 8 points: 6 x 13
        {{"Arial", 13, FW_NORMAL}, "Cancel", {36, 13}},
        {{"Arial", 16, FW_BOLD}, "Go", {16, 16}},  // bold: one more per character
        {{"Arial", 0, FW_NORMAL}, "", {0, 13}},
        {{"Tiny", 1, FW_NORMAL}, "xyz", {3, 1}},
    };
    for (const Case& c : cases) {
        const TextExtent e = MeasureText(c.font, c.text);
        EXPECT_EQ(e.width, c.extent.width) << c.font.face << " " << c.text;
        EXPECT_EQ(e.height, c.extent.height) << c.font.face << " " << c.text;
    }
}

}  // namespace
