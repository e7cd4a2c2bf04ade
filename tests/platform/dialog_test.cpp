// Modal template dialogs driven by the headless presenter's scripts: a proxy-address
// dialog filled in and confirmed, the dialog manager's keys and close box, layout in
// dialog units, the owner's state around the dialog, nesting, a quit request, another
// thread, and the item number conversions.
#include "platform/Dialog.h"

#include <thread>

#include "platform/Keyboard.h"
#include "platform/PresenterInput.h"
#include "tests/platform/WindowTestSupport.h"

using namespace platform;
using Action = HeadlessPresenter::DialogAction;

namespace {

// Rectangles as (left, top, right, bottom), so that a mismatch prints them.
std::vector<int> Edges(const Rect& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// These are the ids of the template's edits and of the extra button in the nested test.
constexpr int kHost = 1052;
constexpr int kPort = 1047;
constexpr int kPassword = 1054;
constexpr int kMore = 3;

// Coordinates and sizes are in dialog units. The static labels have id -1. The port edit is
// items[3], which the key test widens with an extra style. The host edit is the first tab stop.
DialogTemplate ProxyDialog() {
    DialogTemplate t;
    t.caption = "Proxy needed";
    t.cx = 164;
    t.cy = 86;
    const std::uint32_t edit = WS_VISIBLE | WS_TABSTOP | WS_BORDER;
    t.items = {
        {kStaticClass, "Http Proxy Host:", -1, WS_VISIBLE, 7, 20, 50, 8},
        {kEditClass, "", kHost, edit | ES_AUTOHSCROLL, 60, 18, 97, 12},
        {kStaticClass, "Http Proxy Port:", -1, WS_VISIBLE, 7, 36, 50, 8},
        {kEditClass, "", kPort, edit | ES_NUMBER, 60, 34, 40, 12},
        {kEditClass, "", kPassword, edit | ES_PASSWORD, 60, 50, 97, 12},
        {kButtonClass, "OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 30, 66, 50, 14},
        {kButtonClass, "Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 84, 66, 50, 14},
    };
    return t;
}

// What a dialog procedure of the program sees and reads; it answers false to every
// message, as the program's own procedures do, and ends the dialog on OK and Cancel.
struct Recorder {
    // Each WM_COMMAND the procedure received, in arrival order.
    std::vector<std::pair<int, int>> commands;  // (id, code)
    std::string host;
    std::string password;
    // This field and the next are filled from the port edit on OK, through GetDlgItemInt.
    std::int64_t port = -1;
    bool portRead = false;
    // This is overwritten when the procedure ends the dialog. It is false if no owner was set.
    bool ownerEnabledDuring = true;
    Window owner = kNoWindow;
    std::function<void(Window)> onInit;
    std::function<bool(Window, int)> onCommand;  // true: handled, not ended here

    // The procedure captures `this`, so the Recorder must outlive the dialog that runs it.
    DialogProc Proc() {
        return [this](Window dialog, MessageId message, WParam wParam, LParam) {
            if (message == WM_INITDIALOG && onInit) {
                onInit(dialog);
            }
            if (message != WM_COMMAND) {
                return false;
            }
            const int id = LoWord(wParam);
            commands.emplace_back(id, HiWord(wParam));
            // A handler that answers true keeps the command from ending the dialog here, as when
            // it ends the dialog itself.
            if (onCommand && onCommand(dialog, id)) {
                return false;
            }
            // The items are read before EndDialog, while the dialog's edits still exist. The port
            // is read as a signed number.
            if (id == IDOK) {
                host = GetDlgItemText(dialog, kHost);
                password = GetDlgItemText(dialog, kPassword);
                port = GetDlgItemInt(dialog, kPort, &portRead, true);
            }
            // Id 7 is the nested test's inner OK button, so that dialog ends here too.
            if (id == IDOK || id == IDCANCEL || id == 7) {
                ownerEnabledDuring = owner != kNoWindow && IsWindowEnabled(owner);
                EndDialog(dialog, id);
            }
            return false;
        };
    }
};

// The owner uses the default procedure and is made the foreground window, so tests can check that
// the foreground comes back to it.
class DialogTest : public qvtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        owner_ = CreateWindow(qvtest::NewClass(DefWindowProc), "owner",
                              WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 50, 600, 400, kNoWindow);
        SetForegroundWindow(owner_);
    }
    void TearDown() override {
        FlushPresenterInput();
        DestroyWindow(owner_);
        WindowTest::TearDown();
    }
    Window owner_ = kNoWindow;
};

TEST_F(DialogTest, FilledInAndConfirmed) {
    // The presenter runs this queued script against the next dialog that opens. "80a80" is
    // filtered by ES_NUMBER to 8080.
    presenter_->QueueDialogScript({Action::SetText(kHost, "proxy.example"),
                                   Action::SetText(kPort, "80a80"),
                                   Action::SetText(kPassword, "s3cret"), Action::Click(IDOK)});
    Recorder r;
    r.owner = owner_;
    EXPECT_EQ(DialogBoxIndirect(ProxyDialog(), owner_, r.Proc()), IDOK);
    EXPECT_EQ(r.host, "proxy.example");
    EXPECT_EQ(r.password, "s3cret");
    EXPECT_TRUE(r.portRead);
    EXPECT_EQ(r.port, 8080);
    const std::vector<std::pair<int, int>> want = {
        {kHost, EN_CHANGE}, {kPort, EN_CHANGE}, {kPassword, EN_CHANGE}, {IDOK, BN_CLICKED}};
    EXPECT_EQ(r.commands, want);
    // The owner was disabled while the dialog ran, and it is enabled and in the foreground again
    // once the dialog returns.
    EXPECT_FALSE(r.ownerEnabledDuring);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(GetForegroundWindow(), owner_);
    EXPECT_EQ(presenter_->DialogsOpened(), std::vector<std::string>{"Proxy needed"});
}

TEST_F(DialogTest, KeysAndTheCloseBoxEndItAsTheDialogManagerSays) {
    struct Case {
        const char* name;
        std::optional<std::vector<Action>> script;  // none: nothing queued
        std::uint32_t portStyle;  // the port edit's extra style
        bool closeBox;            // the user closes it from the frame
        std::intptr_t result;
        std::vector<std::pair<int, int>> commands;
    };
    // With no script queued, or with an empty script, the dialog ends as Cancel. In the multi-line
    // case, Enter in the port edit does not press OK, so the Escape that follows cancels. Four
    // tabs go host → port → password → OK → Cancel, and Enter then clicks the focused Cancel, not
    // the default OK.
    const Case cases[] = {
        {"enter", std::vector<Action>{Action::Key(VK_RETURN)}, 0, false, IDOK,
         {{IDOK, BN_CLICKED}}},
        {"escape", std::vector<Action>{Action::Key(VK_ESCAPE)}, 0, false, IDCANCEL,
         {{IDCANCEL, BN_CLICKED}}},
        {"no script", std::nullopt, 0, false, IDCANCEL, {{IDCANCEL, BN_CLICKED}}},
        {"close box", std::vector<Action>{}, 0, true, IDCANCEL, {{IDCANCEL, BN_CLICKED}}},
        {"cancel button", std::vector<Action>{Action::Click(IDCANCEL)}, 0, false, IDCANCEL,
         {{IDCANCEL, BN_CLICKED}}},
        // The host edit has the focus first; a tab moves it on to the port edit.
        {"enter in a multi-line edit", std::vector<Action>{Action::Key(VK_TAB),
                                                           Action::Key(VK_RETURN),
                                                           Action::Key(VK_ESCAPE)},
         ES_MULTILINE, false, IDCANCEL, {{IDCANCEL, BN_CLICKED}}},
        {"tab to a push button, enter", std::vector<Action>{Action::Key(VK_TAB), Action::Key(VK_TAB),
                                                            Action::Key(VK_TAB), Action::Key(VK_TAB),
                                                            Action::Key(VK_RETURN)},
         0, false, IDCANCEL, {{IDCANCEL, BN_CLICKED}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script) {
            presenter_->QueueDialogScript(*c.script);
        }
        DialogTemplate t = ProxyDialog();
        // items[3] is the port edit, so only that edit gains the case's extra style.
        t.items[3].style |= c.portStyle;
        Recorder r;
        // The handler runs during DialogBoxIndirect, while `c` is still alive. The close is
        // requested from the init message.
        r.onInit = [&c](Window dialog) {
            if (c.closeBox) {
                input::CloseRequested(dialog);
            }
        };
        EXPECT_EQ(DialogBoxIndirect(t, owner_, r.Proc()), c.result);
        EXPECT_EQ(r.commands, c.commands);
    }
}

TEST_F(DialogTest, LaidOutInDialogUnitsOfItsFontAndCentredOnTheOwner) {
    presenter_->QueueDialogScript({});
    std::vector<WindowInfo> items;
    WindowInfo dialogInfo;
    Rect mapped;
    Window focus = kNoWindow;
    Recorder r;
    // The map and icon calls run during init. The posted IDCANCEL arrives later, and onCommand
    // records the layout while the dialog still exists.
    r.onInit = [&](Window dialog) {
        mapped = MapDialogRect(dialog, Rect{4, 8, 8, 16});
        SendMessage(dialog, WM_SETICON, ICON_SMALL, 159);
        PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
    };
    r.onCommand = [&](Window dialog, int) {
        GetWindowInfo(dialog, dialogInfo);
        for (int id : {kHost, static_cast<int>(IDOK)}) {
            items.emplace_back();
            GetWindowInfo(GetDlgItem(dialog, id), items.back());
        }
        focus = GetFocus();
        return false;
    };
    DialogBoxIndirect(ProxyDialog(), owner_, r.Proc());
    // 8-point "MS Sans Serif" measures 6 x 13 here: 6 pixels across per 4 units, 13 down per 8.
    EXPECT_EQ(Edges(mapped), (std::vector<int>{6, 13, 12, 26}));
    EXPECT_EQ(dialogInfo.className, kDialogClass);
    EXPECT_EQ(dialogInfo.text, "Proxy needed");
    EXPECT_EQ(dialogInfo.icon, 159);
    EXPECT_EQ(dialogInfo.client.Width(), 246);   // 164 units
    // The width is 164 × 6 / 4 = 246. The height is 86 × 13 / 8 = 139.75, which rounds to 140.
    EXPECT_EQ(dialogInfo.client.Height(), 140);  // 86 units, rounded
    Rect ownerRect;
    GetWindowRect(owner_, ownerRect);
    // Comparing the sums of the edges checks the centre without halving. A difference of 1 allows
    // for an odd leftover pixel.
    EXPECT_LE(std::abs((dialogInfo.rect.left + dialogInfo.rect.right) -
                       (ownerRect.left + ownerRect.right)), 1);
    EXPECT_LE(std::abs((dialogInfo.rect.top + dialogInfo.rect.bottom) -
                       (ownerRect.top + ownerRect.bottom)), 1);
    ASSERT_EQ(items.size(), 2u);
    // Host: 60 × 1.5 = 90, 18 × 13 / 8 = 29.25 → 29, (60 + 97) × 1.5 = 235.5 → 236, 30 × 13 / 8 =
    // 48.75 → 49. OK: 45, 107.25 → 107, 120, 130.
    EXPECT_EQ(Edges(items[0].rect), (std::vector<int>{90, 29, 236, 49}));  // (60, 18) 97 x 12 units
    EXPECT_EQ(items[0].control.font, DefaultGuiFont());
    EXPECT_EQ(items[1].id, IDOK);
    EXPECT_EQ(Edges(items[1].rect), (std::vector<int>{45, 107, 120, 130}));
    EXPECT_EQ(focus, items[0].window) << "the first tab stop has the focus";
}

TEST_F(DialogTest, NestedDialogsDisableEachOwnerInTurn) {
    DialogTemplate outer = ProxyDialog();
    outer.caption = "Outer";
    outer.items.push_back({kButtonClass, "More", kMore, WS_VISIBLE | WS_TABSTOP, 7, 66, 20, 14});
    DialogTemplate inner;
    inner.caption = "Inner";
    inner.cx = 80;
    inner.cy = 40;
    inner.items = {{kButtonClass, "OK", 7, WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 10, 40, 14}};

    // Scripts are used in the order queued. The outer dialog clicks More, and the inner dialog
    // that opens from that command gets Enter.
    presenter_->QueueDialogScript({Action::Click(kMore)});
    presenter_->QueueDialogScript({Action::Key(VK_RETURN)});
    Recorder innerRecorder;
    std::intptr_t innerResult = 0;
    bool ownerDisabledDuringInner = false;
    Recorder outerRecorder;
    outerRecorder.onCommand = [&](Window dialog, int id) {
        if (id != kMore) {
            return false;
        }
        innerRecorder.owner = dialog;
        // The inner dialog runs modally inside the outer procedure's command handler. Its owner is
        // the outer dialog.
        innerResult = DialogBoxIndirect(inner, dialog, innerRecorder.Proc());
        ownerDisabledDuringInner = !IsWindowEnabled(owner_);
        // When the inner dialog returns, its owner is enabled again and has the foreground, while
        // owner_ stays disabled under the outer dialog.
        EXPECT_TRUE(IsWindowEnabled(dialog));
        EXPECT_EQ(GetForegroundWindow(), dialog);
        // The outer result, 47, carries the inner result of 7. The answer true keeps the Recorder
        // from ending the dialog a second time.
        EndDialog(dialog, 40 + innerResult);
        return true;
    };
    EXPECT_EQ(DialogBoxIndirect(outer, owner_, outerRecorder.Proc()), 47);
    EXPECT_EQ(innerResult, 7) << "Enter: the default button";
    EXPECT_FALSE(innerRecorder.ownerEnabledDuring);
    EXPECT_TRUE(ownerDisabledDuringInner);
    EXPECT_TRUE(IsWindowEnabled(owner_));
    EXPECT_EQ(presenter_->DialogsOpened(), (std::vector<std::string>{"Outer", "Inner"}));
}

TEST_F(DialogTest, AQuitRequestEndsItAndIsKept) {
    presenter_->QueueDialogScript({});
    Recorder r;
    // A quit request during init ends the dialog as Cancel. The WM_QUIT message stays in the queue
    // for the caller to find below.
    r.onInit = [](Window) { PostQuitMessage(5); };
    EXPECT_EQ(DialogBoxIndirect(ProxyDialog(), owner_, r.Proc()), IDCANCEL);
    Message msg;
    bool quit = false;
    // At most 100 queued messages are looked at. The search stops at the WM_QUIT, whose wParam is
    // the exit code.
    for (int i = 0; i < 100 && !quit && PeekMessage(msg, true); ++i) {
        quit = msg.message == WM_QUIT;
    }
    ASSERT_TRUE(quit);
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_TRUE(IsWindowEnabled(owner_));
}

TEST_F(DialogTest, RegisteredTemplatesRunOnAnyThread) {
    RegisterDialog(161, ProxyDialog());
    // An id that was never registered gives -1.
    EXPECT_EQ(DialogBox(99999, kNoWindow, nullptr), -1);
    presenter_->QueueDialogScript({Action::SetText(kPort, "3128"), Action::Key(VK_RETURN)});
    Recorder r;
    std::intptr_t result = 0;
    std::uint32_t dialogThread = 0;
    r.onInit = [&](Window dialog) { dialogThread = GetWindowThreadId(dialog); };
    std::atomic<bool> done{false};
    // The dialog runs on the worker thread and belongs to it. The results are read only after
    // join.
    std::thread worker([&] {
        result = DialogBox(161, kNoWindow, r.Proc());
        EXPECT_EQ(dialogThread, CurrentThreadId());
        done = true;
    });
    // The dialog takes the foreground from our window, which hears of it here.
    for (int i = 0; i < 5000 && !done; ++i) {
        qvtest::Drain();
        Sleep(1);
    }
    worker.join();
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(r.port, 3128);
}

TEST_F(DialogTest, ItemNumbersReadAndWritten) {
    struct Case {
        const char* text;
        bool isSigned;
        bool translated;
        // The value is expected whether or not the text translated. Surrounding spaces and extra
        // characters are not trimmed. Unsigned text accepts up to 4294967295 and no minus sign.
        // Signed text covers -2147483648 to 2147483647. Empty text, trailing letters and overflow
        // do not translate.
        std::int64_t value;
    };
    const Case cases[] = {
        {" 42", true, true, 42},          {"-7", true, true, -7},
        {"-7", false, false, 0},          {"4294967295", false, true, 4294967295LL},
        {"4294967296", false, false, 0},  {"2147483648", true, false, 0},
        {"-2147483648", true, true, -2147483648LL},
        {"", true, false, 0},             {"12x", false, false, 0},
        {"99999999999999999999999", false, false, 0},
    };
    std::vector<std::string> written;
    Recorder r;
    r.onInit = [&](Window dialog) {
        for (const Case& c : cases) {
            ASSERT_TRUE(SetDlgItemText(dialog, kHost, c.text));
            // The flag starts as the opposite of the expected result, so the check proves that
            // GetDlgItemInt wrote it.
            bool translated = !c.translated;
            EXPECT_EQ(GetDlgItemInt(dialog, kHost, &translated, c.isSigned), c.value) << c.text;
            EXPECT_EQ(translated, c.translated) << c.text;
        }
        // The same bits are written unsigned as 4294967295 and signed as -1.
        SetDlgItemInt(dialog, kPort, 0xFFFFFFFFu, false);
        written.push_back(GetDlgItemText(dialog, kPort));
        SetDlgItemInt(dialog, kPort, 0xFFFFFFFFu, true);
        written.push_back(GetDlgItemText(dialog, kPort));
        SendDlgItemMessage(dialog, kPort, EM_LIMITTEXT, 5, 0);
        // Messages to an item id that does not exist answer 0, setting its text fails, and reading
        // its text gives an empty string.
        written.push_back(std::to_string(SendDlgItemMessage(dialog, 9999, WM_GETTEXTLENGTH, 0, 0)));
        EXPECT_FALSE(SetDlgItemText(dialog, 9999, "x"));
        EXPECT_EQ(GetDlgItemText(dialog, 9999), "");
        // Ending from the init message makes DialogBoxIndirect return 3 without any script being
        // run.
        EndDialog(dialog, 3);
    };
    EXPECT_EQ(DialogBoxIndirect(ProxyDialog(), owner_, r.Proc()), 3);
    EXPECT_EQ(written, (std::vector<std::string>{"4294967295", "-1", "0"}));
    EXPECT_FALSE(EndDialog(owner_, 1)) << "not a dialog";
}

}  // namespace
