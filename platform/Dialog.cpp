// Modal dialogs from templates: the template registry, laying a template out in dialog
// units, the dialog class's default handling, the dialog manager's keys, and the modal
// loop. The running dialogs' state lives in a table of its own under its own mutex,
// which is never held while the model lock is taken or a procedure runs.
#include "platform/Dialog.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Keyboard.h"
#include "platform/Window.h"
#include "platform/WindowModel.h"

namespace platform {

namespace {

// Pixels per base unit. ToPixels turns 4 horizontal dialog units into base.x pixels and 8 vertical
// ones into base.y pixels.
struct BaseUnits {
    int x = 1;
    int y = 1;
};

// Shared between DialogBoxIndirect and the running table, so a holder keeps it alive after the
// table drops its entry.
struct DialogState {
    DialogProc proc;
    BaseUnits base;
    // Under the table's mutex: EndDialog may come from any thread.
    bool ended = false;
    // Read only once ended is set. A dialog ended by a quit request answers IDCANCEL.
    std::intptr_t result = IDCANCEL;
    // Owner thread only: the control that gets the focus back when the dialog is active.
    Window focus = kNoWindow;
};

// templates is keyed by template id and running by dialog window. Both are read and written only
// under mutex.
struct DialogTable {
    std::mutex mutex;
    std::map<int, DialogTemplate> templates;
    std::map<Window, std::shared_ptr<DialogState>> running;
};

// Never destroyed: a dialog on another thread may outlive main().
DialogTable& Dialogs() {
    static DialogTable* table = new DialogTable;
    return *table;
}

// Hands back a copy of the shared pointer, so the caller can use the state after the lock is
// released. A window not in the table gets nullptr.
std::shared_ptr<DialogState> FindState(Window dialog) {
    DialogTable& table = Dialogs();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.running.find(dialog);
    return it != table.running.end() ? it->second : nullptr;
}

// Reads ended under the table's mutex, because EndDialog writes it there from any thread.
bool Ended(const DialogState& state) {
    DialogTable& table = Dialogs();
    std::lock_guard<std::mutex> lock(table.mutex);
    return state.ended;
}

// a * b / c rounded to the nearest, halves away from zero (c > 0).
int MulDiv(int a, int b, int c) {
    // The product is taken in long long so it cannot overflow int. MulDiv(5, 7, 4) gives (35 + 2)
    // / 4 = 9, rounding 8.75 up. MulDiv(-5, 7, 4) gives -((35 + 2) / 4) = -9.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : -((-product + half) / c));
}

BaseUnits UnitsOf(const FontSpec& font) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const TextExtent alphabet = MeasureText(font, kAlphabet);
    BaseUnits base;
    // The average width of the 52 letters, rounded to the nearest. A width of 338 gives (338 + 26)
    // / 52 = 7. Both units stay at least 1 even if the font measures as nothing.
    base.x = std::max(1, (alphabet.width + 26) / 52);
    base.y = std::max(1, MeasureText(font, std::string()).height);
    return base;
}

Rect ToPixels(const Rect& units, const BaseUnits& base) {
    // Example: with base 7 x 16, a rectangle 50 x 14 units wide and high becomes 88 (87.5 rounded)
    // x 28 pixels.
    return Rect{MulDiv(units.left, base.x, 4), MulDiv(units.top, base.y, 8),
                MulDiv(units.right, base.x, 4), MulDiv(units.bottom, base.y, 8)};
}

FontSpec TemplateFont(const DialogTemplate& dialogTemplate) {
    // The template's face is used only with DS_SETFONT and a face name. Either way the weight is
    // FW_NORMAL.
    if (!(dialogTemplate.style & DS_SETFONT) || dialogTemplate.face.empty()) {
        return DefaultGuiFont();
    }
    return FontSpec{dialogTemplate.face, PointsToHeight(dialogTemplate.pointSize), FW_NORMAL};
}

// A copy of one child's fields, taken under the model lock so callers can send messages without
// holding it.
struct Item {
    Window window = kNoWindow;
    int id = 0;
    std::uint32_t style = 0;
    ControlKind kind = ControlKind::kNone;
};

// The dialog's children in creation order (the tab order).
std::vector<Item> Items(Window dialog) {
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    // Only the dialog's direct children are listed. The lock is released on return, so callers may
    // send messages afterwards.
    std::vector<Item> items;
    if (detail::WindowRecord* rec = detail::FindRecord(model, dialog)) {
        for (Window child : rec->children) {
            if (const detail::WindowRecord* c = detail::FindRecord(model, child)) {
                items.push_back(Item{child, c->id, c->style, c->control.kind});
            }
        }
    }
    return items;
}

bool CanFocus(const Item& item) {
    // Only the item's own style bits are checked, not its parent's.
    return (item.style & WS_TABSTOP) && (item.style & WS_VISIBLE) && !(item.style & WS_DISABLED);
}

Window FirstTabStop(Window dialog) {
    for (const Item& item : Items(dialog)) {
        if (CanFocus(item)) {
            return item.window;
        }
    }
    return kNoWindow;
}

// The tab stop after (or before) from, round the end.
Window NextTabStop(Window dialog, Window from, bool backwards) {
    std::vector<Item> items = Items(dialog);
    if (backwards) {
        std::reverse(items.begin(), items.end());
    }
    auto at = std::find_if(items.begin(), items.end(),
                           [from](const Item& item) { return item.window == from; });
    // When from is not among the items, start is the count. With three items the search then tries
    // index 1, then 2, then 0. No item means the loop never runs, so there is no modulo by zero.
    const std::size_t start = at == items.end() ? items.size() : at - items.begin();
    for (std::size_t step = 1; step <= items.size(); ++step) {
        const Item& item = items[(start + step) % items.size()];
        if (CanFocus(item)) {
            return item.window;
        }
    }
    return kNoWindow;
}

bool IsInside(Window window, Window dialog) {
    // The window itself counts as inside.
    for (Window w = window; w != kNoWindow; w = GetParent(w)) {
        if (w == dialog) {
            return true;
        }
    }
    return false;
}

void SendCommand(Window dialog, int id) {
    // lParam is the item with that id, or kNoWindow when no child has it (as for IDOK or IDCANCEL
    // without a button).
    SendMessage(dialog, WM_COMMAND, MakeWParam(id, BN_CLICKED),
                static_cast<LParam>(GetDlgItem(dialog, id)));
}

// Enter: the focused push button's command, else the default push button's, else IDOK;
// a disabled button takes no command.
void PressDefault(Window dialog, Window focus) {
    const std::vector<Item> items = Items(dialog);
    // Push buttons have type 0 or 1, so a focused push button sends its own id. The default-button
    // search takes the first BS_DEFPUSHBUTTON in creation order. If that one is disabled, nothing
    // is sent and there is no IDOK fallback.
    for (const Item& item : items) {
        if (item.window == focus && item.kind == ControlKind::kButton &&
            (item.style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
            SendCommand(dialog, item.id);
            return;
        }
    }
    for (const Item& item : items) {
        if (item.kind == ControlKind::kButton && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) {
            if (!(item.style & WS_DISABLED)) {
                SendCommand(dialog, item.id);
            }
            return;
        }
    }
    SendCommand(dialog, IDOK);
}

// The dialog manager's keys; true when the key was the dialog's, not the control's.
bool DialogKey(Window dialog, const Message& msg) {
    // Only key-down messages bound for the dialog or something inside it are considered.
    // Everything else is dispatched as usual.
    if (msg.message != WM_KEYDOWN || !IsInside(msg.window, dialog)) {
        return false;
    }
    switch (msg.wParam) {
        case VK_RETURN: {
            if (ControlKindOf(msg.window) == ControlKind::kEdit &&
                (GetWindowStyle(msg.window) & ES_MULTILINE)) {
                return false;  // a new line in the edit
            }
            PressDefault(dialog, msg.window);
            return true;
        }
        case VK_ESCAPE:
            SendCommand(dialog, IDCANCEL);
            return true;
        case VK_TAB: {
            // A negative GetKeyState means Shift is down, so the search goes backwards. Tab is
            // taken even when no tab stop is found.
            const Window next = NextTabStop(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0);
            if (next != kNoWindow) {
                SetFocus(next);
            }
            return true;
        }
        default:
            return false;
    }
}

// What a dialog does with a message its procedure left alone.
LResult DefaultDialogHandling(Window dialog, DialogState* state, MessageId message, WParam wParam,
                              LParam lParam) {
    switch (message) {
        case WM_INITDIALOG:
            return 0;
        case WM_CLOSE:
            // The close box is Cancel; the window goes only through EndDialog.
            SendCommand(dialog, IDCANCEL);
            return 0;
        case WM_ACTIVATE:
            // Without state, activation is left to DefWindowProc. Losing activation remembers the
            // focused child. Gaining it again, when not minimised, refocuses that child if it
            // still lies inside. Otherwise the first tab stop gets the focus, and failing that the
            // dialog itself.
            if (state == nullptr) {
                break;
            }
            if (LoWord(wParam) == WA_INACTIVE) {
                const Window focus = GetFocus();
                if (focus != dialog && IsInside(focus, dialog)) {
                    state->focus = focus;
                }
            } else if (!IsIconic(dialog)) {
                const Window focus = IsWindow(state->focus) && IsInside(state->focus, dialog)
                                         ? state->focus
                                         : FirstTabStop(dialog);
                SetFocus(focus != kNoWindow ? focus : dialog);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProc(dialog, message, wParam, lParam);
}

LResult DialogWindowProc(Window dialog, MessageId message, WParam wParam, LParam lParam) {
    if (message == WM_CREATE) {
        // The state comes with the creation, so the procedure sees what follows it.
        const auto* state = reinterpret_cast<const std::shared_ptr<DialogState>*>(lParam);
        if (state != nullptr) {
            DialogTable& table = Dialogs();
            std::lock_guard<std::mutex> lock(table.mutex);
            table.running[dialog] = *state;
        }
        return 0;
    }
    std::shared_ptr<DialogState> state = FindState(dialog);
    if (state && state->proc && state->proc(dialog, message, wParam, lParam)) {
        // A procedure answer of true means handled. WM_INITDIALOG then answers 1, which
        // DialogBoxIndirect takes as 'set the default focus'. Every other handled message answers
        // 0, and unhandled ones get the default handling.
        return message == WM_INITDIALOG ? 1 : 0;
    }
    return DefaultDialogHandling(dialog, state.get(), message, wParam, lParam);
}

void EnsureDialogClass() {
    static std::once_flag once;
    // call_once registers the dialog class once, with DialogWindowProc as its procedure.
    std::call_once(once, [] {
        WindowClass wc;
        wc.name = kDialogClass;
        wc.proc = DialogWindowProc;
        wc.background = 0x00F0F0F0;  // the controls' face
        RegisterClass(wc);
    });
}

// Where the dialog opens: centred on its owner's window, else on the work area, and
// kept inside the work area.
Rect Placement(Window ownerTop, int width, int height) {
    const Rect work = GetWorkArea();
    Rect around = work;
    Rect ownerRect;
    if (ownerTop != kNoWindow && IsWindowVisible(ownerTop) && !IsIconic(ownerTop) &&
        GetWindowRect(ownerTop, ownerRect)) {
        around = ownerRect;
    }
    // Example: owner spanning 100..900 and a dialog 300 wide give x = 100 + 250 = 350. The clamp
    // then keeps the dialog in the work area. For a dialog wider than the work area, the outer max
    // pins its left edge to work.left.
    int x = around.left + (around.Width() - width) / 2;
    int y = around.top + (around.Height() - height) / 2;
    x = std::max(work.left, std::min(x, work.right - width));
    y = std::max(work.top, std::min(y, work.bottom - height));
    return Rect{x, y, x + width, y + height};
}

Window TopLevelOf(Window window) {
    detail::Model& model = detail::TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return detail::TopLevelOf(model, window);
}

// Creates the dialog window and its items; kNoWindow when one of them cannot be.
Window CreateDialogWindow(const DialogTemplate& dialogTemplate, Window ownerTop, Font font,
                          const std::shared_ptr<DialogState>& state) {
    // WS_VISIBLE and WS_CHILD are dropped. The dialog is an unparented popup, shown only after
    // WM_INITDIALOG. The template's size is turned into client pixels and grown to the outer size
    // by AdjustWindowRect.
    const std::uint32_t style = (dialogTemplate.style & ~(WS_VISIBLE | WS_CHILD)) | WS_POPUP;
    const Rect client = ToPixels(Rect{0, 0, dialogTemplate.cx, dialogTemplate.cy}, state->base);
    Rect outer = client;
    AdjustWindowRect(outer, style);
    const Rect at = Placement(ownerTop, outer.Width(), outer.Height());
    const Window dialog =
        CreateWindow(kDialogClass, dialogTemplate.caption, style, at.left, at.top, at.Width(),
                     at.Height(), kNoWindow, reinterpret_cast<LParam>(&state));
    if (dialog == kNoWindow) {
        return kNoWindow;
    }
    for (const DialogItem& item : dialogTemplate.items) {
        const Rect r =
            ToPixels(Rect{item.x, item.y, item.x + item.cx, item.y + item.cy}, state->base);
        const Window control = CreateControl(item.className, item.text, item.style, r.left, r.top,
                                             r.Width(), r.Height(), dialog, item.id);
        // If any item cannot be made, the dialog is destroyed and kNoWindow returned. The caller
        // then deletes the font.
        if (control == kNoWindow) {
            DestroyWindow(dialog);
            return kNoWindow;
        }
        // Each item gets the dialog's font through its own WM_SETFONT.
        SendMessage(control, WM_SETFONT, static_cast<WParam>(font), 0);
    }
    return dialog;
}

// The modal loop: until EndDialog, the window's end, or a quit request (kept for the
// caller's loop).
void RunDialogLoop(Window dialog, const DialogState& state, bool& quit, int& quitCode) {
    // Ended and IsWindow are checked before each wait. EndDialog's WM_NULL wakes GetMessage so the
    // end is seen. When GetMessage answers false, the quit code from wParam is kept for
    // DialogBoxIndirect to post again.
    while (!Ended(state) && IsWindow(dialog)) {
        Message msg;
        if (!GetMessage(msg)) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            return;
        }
        // Dialog keys are taken before TranslateMessage, so Enter, Escape and Tab do not also
        // reach the control as characters.
        if (!DialogKey(dialog, msg)) {
            TranslateMessage(msg);
            DispatchMessage(msg);
        }
    }
}

}  // namespace

void RegisterDialog(int id, const DialogTemplate& dialogTemplate) {
    DialogTable& table = Dialogs();
    std::lock_guard<std::mutex> lock(table.mutex);
    // A template with the same id replaces the one before.
    table.templates[id] = dialogTemplate;
}

std::optional<DialogTemplate> FindDialog(int id) {
    DialogTable& table = Dialogs();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.templates.find(id);
    if (it == table.templates.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::intptr_t DialogBox(int templateId, Window owner, DialogProc proc, LParam initParam) {
    const std::optional<DialogTemplate> found = FindDialog(templateId);
    if (!found) {
        // An unregistered template id answers -1.
        return -1;
    }
    return DialogBoxIndirect(*found, owner, std::move(proc), initParam);
}

std::intptr_t DialogBoxIndirect(const DialogTemplate& dialogTemplate, Window owner,
                                DialogProc proc, LParam initParam) {
    // Order matters: base units and the font come first, then the windows, then WM_INITDIALOG with
    // the first tab stop in wParam. A nonzero answer makes that stop the remembered focus, which
    // WM_ACTIVATE applies. The owner is disabled only if it was enabled, so one disabled elsewhere
    // stays that way.
    EnsureDialogClass();
    const FontSpec fontSpec = TemplateFont(dialogTemplate);
    auto state = std::make_shared<DialogState>();
    state->proc = std::move(proc);
    state->base = UnitsOf(fontSpec);
    const Font font = CreateFont(fontSpec.height, fontSpec.weight, fontSpec.face);
    const Window ownerTop = TopLevelOf(owner);
    const Window dialog = CreateDialogWindow(dialogTemplate, ownerTop, font, state);
    if (dialog == kNoWindow) {
        DeleteFont(font);
        return -1;
    }

    const Window first = FirstTabStop(dialog);
    if (SendMessage(dialog, WM_INITDIALOG, static_cast<WParam>(first), initParam) != 0 &&
        first != kNoWindow) {
        state->focus = first;
    }
    const bool disableOwner = ownerTop != kNoWindow && IsWindowEnabled(ownerTop);
    if (disableOwner) {
        EnableWindow(ownerTop, false);
    }
    bool quit = false;
    int quitCode = 0;
    // A dialog ended or destroyed during WM_INITDIALOG is never shown, and the loop is skipped.
    if (!Ended(*state) && IsWindow(dialog)) {
        ShowWindow(dialog, SW_SHOW);
        SetForegroundWindow(dialog);
        CurrentPresenterShared()->DialogOpened(dialog);
        RunDialogLoop(dialog, *state, quit, quitCode);
    }

    std::intptr_t result = IDCANCEL;
    {
        DialogTable& table = Dialogs();
        std::lock_guard<std::mutex> lock(table.mutex);
        // A quit request answers IDCANCEL even when EndDialog was called.
        if (state->ended && !quit) {
            result = state->result;
        }
    }
    // The owner takes input again before the dialog goes, so activation returns to it.
    if (disableOwner) {
        EnableWindow(ownerTop, true);
    }
    if (IsWindow(dialog)) {
        DestroyWindow(dialog);
    }
    {
        DialogTable& table = Dialogs();
        std::lock_guard<std::mutex> lock(table.mutex);
        // The entry is erased only after the window is destroyed, so messages sent during
        // destruction still find the state.
        table.running.erase(dialog);
    }
    DeleteFont(font);
    // The owner is brought to the foreground only when this dialog had disabled it.
    if (disableOwner && IsWindow(ownerTop)) {
        SetForegroundWindow(ownerTop);
    }
    if (quit) {
        // The quit request taken by the modal loop is posted again, so the caller's own loop ends
        // too.
        PostQuitMessage(quitCode);
    }
    return result;
}

bool EndDialog(Window dialog, std::intptr_t result) {
    // Only a dialog in the running table can be ended. A second call overwrites the result. The
    // window itself is destroyed later by DialogBoxIndirect.
    std::shared_ptr<DialogState> state = FindState(dialog);
    if (!state) {
        return false;
    }
    {
        DialogTable& table = Dialogs();
        std::lock_guard<std::mutex> lock(table.mutex);
        state->ended = true;
        state->result = result;
    }
    // Wakes the loop when it waits for a message (EndDialog may come from another thread).
    PostMessage(dialog, WM_NULL, 0, 0);
    return true;
}

Window GetDlgItem(Window dialog, int id) {
    // The first direct child with the id, in creation order, with kNoWindow for none.
    for (const Item& item : Items(dialog)) {
        if (item.id == id) {
            return item.window;
        }
    }
    return kNoWindow;
}

bool SetDlgItemText(Window dialog, int id, const std::string& text) {
    const Window item = GetDlgItem(dialog, id);
    return item != kNoWindow && SetWindowText(item, text);
}

std::string GetDlgItemText(Window dialog, int id) {
    const Window item = GetDlgItem(dialog, id);
    return item != kNoWindow ? GetWindowText(item) : std::string();
}

bool SetDlgItemInt(Window dialog, int id, std::uint32_t value, bool isSigned) {
    // When signed, the value is read as int32, so 4294967295 becomes "-1".
    const std::string text = isSigned ? std::to_string(static_cast<std::int32_t>(value))
                                      : std::to_string(value);
    return SetDlgItemText(dialog, id, text);
}

// Leading spaces and tabs, then an optional '-' (signed only), then digits to the end. Examples: "
// -42" signed gives -42, translated. "12a", "42 " and "" give 0, untranslated. Unsigned "-1" fails
// at the '-'. Signed, "-2147483648" passes and "2147483648" gives 0.
std::int64_t GetDlgItemInt(Window dialog, int id, bool* translated, bool isSigned) {
    if (translated != nullptr) {
        *translated = false;
    }
    const std::string text = GetDlgItemText(dialog, id);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    const bool negative = isSigned && i < text.size() && text[i] == '-';
    if (negative) {
        ++i;
    }
    if (i == text.size()) {
        return 0;
    }
    // Past this the value fits no type asked for; checking here keeps the sum from
    // overflowing however many digits there are.
    constexpr std::int64_t kBeyond = std::int64_t{1} << 32;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return 0;
        }
        value = value * 10 + (text[i] - '0');
        if (value >= kBeyond) {
            return 0;
        }
    }
    const std::int64_t most = isSigned ? (negative ? std::int64_t{1} << 31 : INT32_MAX)
                                       : static_cast<std::int64_t>(UINT32_MAX);
    if (value > most) {
        return 0;
    }
    if (translated != nullptr) {
        *translated = true;
    }
    return negative ? -value : value;
}

LResult SendDlgItemMessage(Window dialog, int id, MessageId message, WParam wParam,
                           LParam lParam) {
    const Window item = GetDlgItem(dialog, id);
    return item != kNoWindow ? SendMessage(item, message, wParam, lParam) : 0;
}

Rect MapDialogRect(Window dialog, const Rect& units) {
    std::shared_ptr<DialogState> state = FindState(dialog);
    // A window that is not a running dialog is measured with the default GUI font's units.
    return ToPixels(units, state ? state->base : UnitsOf(DefaultGuiFont()));
}

}  // namespace platform
