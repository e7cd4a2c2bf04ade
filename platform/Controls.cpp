// The standard controls: their classes, creating them with an id, their messages (text,
// font, check, selection, limits, progress) and what the user does to them. The state is
// kept in the window's record under the model lock; the procedures run on the owner
// thread and take the lock only to read or change it, never while a message is sent.
#include "platform/Controls.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <mutex>

#include "platform/Keyboard.h"
#include "platform/WindowModel.h"

namespace platform {
namespace detail {

// Draws a control's plain picture into its surface (ControlPaint.cpp).
void PaintControl(Window window);

namespace {

// Default limit that EM_LIMITTEXT restores when wParam is 0. ControlState::limit starts at the
// same count, so 0 gives back the limit a new edit has.
constexpr std::size_t kDefaultEditLimit = 30000;

// BS_TYPEMASK keeps the low four style bits, so BS_AUTOCHECKBOX | WS_TABSTOP still gives type 0x3
// and counts. Push buttons (0x0, 0x1) give false, so BM_SETCHECK leaves their check alone.
bool IsCheckBox(std::uint32_t style) {
    const std::uint32_t type = style & BS_TYPEMASK;
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX;
}

// Neither the window nor any window it lies in is disabled.
bool TakesInput(Model& model, const WindowRecord& rec) {
    // Walks up from the control through each parent until FindRecord finds no record. One disabled
    // window anywhere on the way refuses the input. The caller must hold the model lock, because
    // FindRecord reads the model.
    for (const WindowRecord* r = &rec; r != nullptr; r = FindRecord(model, r->parent)) {
        if (r->style & WS_DISABLED) {
            return false;
        }
    }
    return true;
}

// Changes the control under the lock; change answers the message's result and says
// whether what the control shows changed (the presenter is told, the picture redrawn).
LResult Change(Window window, const std::function<LResult(WindowRecord&, bool&)>& change) {
    // The lock is held while change runs, so change must not send messages or take the lock again.
    // A window with no record answers 0 and change never runs. When change sets changed, the
    // redraw request and the presenter notice are both made under the same lock.
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    if (rec == nullptr) {
        return 0;
    }
    bool changed = false;
    const LResult result = change(*rec, changed);
    if (changed) {
        InvalidateLocked(model, *rec, nullptr, false);
        NotifyChanged(model, *rec);
    }
    return result;
}

// A high below low collapses to low. For example, Clamp(5, 0, -3) is max(0, min(5, 0)) = 0, so an
// empty range pins the value at low.
int Clamp(int value, int low, int high) {
    return std::max(low, std::min(value, std::max(low, high)));
}

// Sends the parent WM_COMMAND for a click the button took (same thread as a rule).
void ClickOnOwnerThread(Window button) {
    // ApplyUserClick toggles and reads id and parent under the lock and releases it before
    // returning. The parent's WM_COMMAND is then sent with no lock held. Nothing is sent unless
    // ApplyUserClick answers true.
    int id = 0;
    Window parent = kNoWindow;
    if (ApplyUserClick(button, id, parent)) {
        SendMessage(parent, WM_COMMAND, MakeWParam(id, BN_CLICKED), static_cast<LParam>(button));
    }
}

// BM_CLICK, a mouse release inside the button and the space key all go through ClickOnOwnerThread.
// That is the same ApplyUserClick path the presenter's clicks take, so an auto check box toggles
// the same way for each.
LResult ButtonMessage(Window window, MessageId message, WParam wParam, LParam lParam) {
    switch (message) {
        case BM_GETCHECK:
            // Only reads the check: changed stays false, so there is no redraw or notice.
            return Change(window, [](WindowRecord& rec, bool&) { return rec.control.check; });
        case BM_SETCHECK:
            return Change(window, [wParam](WindowRecord& rec, bool& changed) -> LResult {
                // Any wParam other than BST_CHECKED counts as unchecked, so 2 clears the check.
                // Push buttons are left as they are. The control redraws only when the value
                // really differs.
                const int check = wParam == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED;
                if (IsCheckBox(rec.style) && rec.control.check != check) {
                    rec.control.check = check;
                    changed = true;
                }
                return 0;
            });
        case BM_CLICK:
            ClickOnOwnerThread(window);
            return 0;
        case WM_LBUTTONDOWN:
            // Pressing only takes the focus. The click is decided on release (WM_LBUTTONUP).
            SetFocus(window);
            return 0;
        case WM_LBUTTONUP: {
            Rect client;
            const int x = GetXLParam(lParam);
            const int y = GetYLParam(lParam);
            // The release counts as a click only inside the client rectangle. With a 75x23 client,
            // a release at (74, 22) clicks and one at (75, 22) does not. A release off the button,
            // after dragging out, sends nothing.
            if (GetClientRect(window, client) && x >= 0 && y >= 0 && x < client.right &&
                y < client.bottom) {
                ClickOnOwnerThread(window);
            }
            return 0;
        }
        case WM_KEYDOWN:
            // Space clicks the button. Other keys break out to DefWindowProc.
            if (wParam == VK_SPACE) {
                ClickOnOwnerThread(window);
                return 0;
            }
            break;
        default:
            break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

int LineCount(const std::string& text) {
    // One more than the number of newlines. So "" gives 1, and "a\nb\n" gives 3, because the empty
    // line after the last newline counts.
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Selection ends are byte offsets into rec.text. Each message reads or changes them under the lock
// through Change.
LResult EditMessage(Window window, MessageId message, WParam wParam, LParam lParam) {
    switch (message) {
        case EM_GETSEL:
            return Change(window, [](WindowRecord& rec, bool&) {
                // Both ends are packed into one result with MakeLParam, start first. Nothing is
                // redrawn.
                return MakeLParam(rec.control.selStart, rec.control.selEnd);
            });
        case EM_SETSEL:
            return Change(window, [wParam, lParam](WindowRecord& rec, bool& changed) -> LResult {
                const int length = static_cast<int>(rec.text.size());
                // wParam goes through LParam and then int, so a -1 passed as WParam becomes a
                // negative start again.
                const int start = static_cast<int>(static_cast<LParam>(wParam));
                const int end = static_cast<int>(lParam);
                ControlState& c = rec.control;
                // A negative start collapses the selection onto selEnd, so the caret keeps its
                // place.
                if (start < 0) {
                    c.selStart = c.selEnd;  // no selection; the caret stays
                } else {
                    // Example with text "hello" (length 5): (4, 1) clamps to 4 and 1, then swaps
                    // to 1..4. (2, -1) selects 2..5. (9, 9) becomes 5..5.
                    c.selStart = Clamp(start, 0, length);
                    c.selEnd = end < 0 ? length : Clamp(end, 0, length);
                    if (c.selStart > c.selEnd) {
                        std::swap(c.selStart, c.selEnd);
                    }
                }
                changed = true;
                return 0;
            });
        case EM_REPLACESEL: {
            // The caller's string is copied before Change, so a null lParam simply deletes the
            // selection. The lambda captures by reference, which holds because Change runs it
            // before returning.
            const std::string text = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
            return Change(window, [&text](WindowRecord& rec, bool& changed) -> LResult {
                ControlState& c = rec.control;
                const int length = static_cast<int>(rec.text.size());
                // Both ends are ordered and clamped to the current text, so std::string::replace
                // never gets a position past the end. For example, text "abc" with selection 5..1
                // becomes 1..3.
                const int start = Clamp(std::min(c.selStart, c.selEnd), 0, length);
                const int end = Clamp(std::max(c.selStart, c.selEnd), 0, length);
                rec.text.replace(static_cast<std::size_t>(start),
                                 static_cast<std::size_t>(end - start), text);
                // The caret lands after the inserted text, with no selection. Replacing 1..2 of
                // "abc" with "XY" gives "aXYc" with the caret at 3.
                c.selStart = c.selEnd = start + static_cast<int>(text.size());
                // A change made by the program, so the serial moves and the presenter replaces the
                // widget's text.
                ++c.textSerial;
                changed = true;
                return 0;
            });
        }
        case EM_LIMITTEXT:
            return Change(window, [wParam](WindowRecord& rec, bool& changed) -> LResult {
                // The limit applies only in FilterTyped, to what the user types. EM_REPLACESEL and
                // text already stored are not cut to it.
                rec.control.limit = wParam == 0 ? kDefaultEditLimit : wParam;
                changed = true;
                return 0;
            });
        case EM_SETREADONLY:
            return Change(window, [wParam](WindowRecord& rec, bool& changed) -> LResult {
                // Only the ES_READONLY bit is set or cleared. The answer is always 1.
                rec.style = wParam != 0 ? rec.style | ES_READONLY : rec.style & ~ES_READONLY;
                changed = true;
                return 1;
            });
        case EM_GETLINECOUNT:
            return Change(window, [](WindowRecord& rec, bool&) -> LResult {
                // A single-line edit answers 1 whatever newlines its text holds.
                return (rec.style & ES_MULTILINE) ? LineCount(rec.text) : 1;
            });
        case WM_LBUTTONDOWN:
            SetFocus(window);
            return 0;
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// Moves the bar to position (kept within its range); answers the position before.
LResult MoveBar(WindowRecord& rec, bool& changed, long long position) {
    // Works in long long so a position plus a delta cannot overflow int before the clamp. If
    // rangeMax is below rangeMin, the range collapses to rangeMin. Example: range 0..100 and
    // position 250 gives 100, and the old position is answered. changed is set only when the
    // position moved.
    ControlState& c = rec.control;
    const int old = c.position;
    const long long low = c.rangeMin;
    const long long high = std::max(c.rangeMin, c.rangeMax);
    c.position = static_cast<int>(std::max(low, std::min(position, high)));
    changed = c.position != old;
    return old;
}

LResult ProgressMessage(Window window, MessageId message, WParam wParam, LParam lParam) {
    switch (message) {
        case PBM_SETRANGE:
            return Change(window, [lParam](WindowRecord& rec, bool& changed) -> LResult {
                ControlState& c = rec.control;
                // The old range is packed before either end is overwritten, so the answer is the
                // range as it was.
                const LResult old = MakeLParam(c.rangeMin, c.rangeMax);
                c.rangeMin = LoWord(static_cast<WParam>(lParam));
                c.rangeMax = HiWord(static_cast<WParam>(lParam));
                // Pulls the current position into the new range. changed is then forced true,
                // because a new range changes the picture even when the position stays.
                MoveBar(rec, changed, c.position);
                changed = true;
                return old;
            });
        case PBM_SETPOS:
            return Change(window, [wParam](WindowRecord& rec, bool& changed) {
                // The same int cast as EM_SETSEL lets a negative position through to MoveBar's
                // clamp.
                return MoveBar(rec, changed, static_cast<int>(static_cast<LParam>(wParam)));
            });
        case PBM_DELTAPOS:
            return Change(window, [wParam](WindowRecord& rec, bool& changed) {
                // Example: range 0..100, position 90, delta 30 gives 120, clamped to 100. The
                // answer is 90.
                const long long delta = static_cast<int>(static_cast<LParam>(wParam));
                return MoveBar(rec, changed, rec.control.position + delta);
            });
        case PBM_SETSTEP:
            return Change(window, [wParam](WindowRecord& rec, bool&) -> LResult {
                const int old = rec.control.step;
                // The step changes nothing shown, so changed stays false.
                rec.control.step = static_cast<int>(static_cast<LParam>(wParam));
                return old;
            });
        case PBM_STEPIT:
            return Change(window, [](WindowRecord& rec, bool& changed) {
                const ControlState& c = rec.control;
                // The next position wraps instead of stopping at an end. With range 0..100 and
                // step 10, position 95 gives 105, which restarts at 0. With step -10, position 5
                // gives -5, which restarts at 100.
                long long next = static_cast<long long>(c.position) + c.step;
                // Past either end the bar starts over from the other.
                if (next > c.rangeMax) {
                    next = c.rangeMin;
                } else if (next < c.rangeMin) {
                    next = c.rangeMax;
                }
                return MoveBar(rec, changed, next);
            });
        case PBM_GETPOS:
            return Change(window, [](WindowRecord& rec, bool&) -> LResult {
                return rec.control.position;
            });
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// The procedure of all four control classes. Font and paint messages are handled here for every
// kind, static included. Everything else goes by the kind, looked up under the lock, which is
// released before the kind's handler runs.
LResult ControlProc(Window window, MessageId message, WParam wParam, LParam lParam) {
    switch (message) {
        case WM_SETFONT:
            // The Font handle is kept and also resolved to a FontSpec for the presenter. changed
            // is always set, so the control redraws whatever lParam says.
            Change(window, [wParam](WindowRecord& rec, bool& changed) -> LResult {
                rec.font = static_cast<Font>(wParam);
                rec.control.font = GetFontSpec(rec.font);
                changed = true;
                return 0;
            });
            return 0;
        case WM_GETFONT:
            return Change(window, [](WindowRecord& rec, bool&) -> LResult { return rec.font; });
        case WM_PAINT:
            // Runs with no model lock held by this procedure.
            PaintControl(window);
            return 0;
        default:
            break;
    }
    // ControlKindOf takes the model lock itself, so it is called outside Change. A static control
    // lands in the default case.
    switch (ControlKindOf(window)) {
        case ControlKind::kButton:
            return ButtonMessage(window, message, wParam, lParam);
        case ControlKind::kEdit:
            return EditMessage(window, message, wParam, lParam);
        case ControlKind::kProgress:
            return ProgressMessage(window, message, wParam, lParam);
        default:
            return DefWindowProc(window, message, wParam, lParam);
    }
}

// What the user typed, as the edit's style lets it in.
std::string FilterTyped(const WindowRecord& rec, const std::string& typed) {
    // ES_NUMBER drops every non-digit instead of refusing the input, and then the limit cuts what
    // is left. For example, "12a34" with limit 3 gives "123". The limit counts bytes.
    std::string text;
    if (rec.style & ES_NUMBER) {
        std::copy_if(typed.begin(), typed.end(), std::back_inserter(text),
                     [](char c) { return c >= '0' && c <= '9'; });
    } else {
        text = typed;
    }
    if (text.size() > rec.control.limit) {
        text.resize(rec.control.limit);
    }
    return text;
}

}  // namespace

ControlKind ControlKindOfClass(const std::string& className) {
    // Both sides are lowered, so "button" and "Button" both give kButton. Any other name gives
    // kNone.
    const std::string name = Lower(className);
    if (name == Lower(kStaticClass)) {
        return ControlKind::kStatic;
    }
    if (name == Lower(kButtonClass)) {
        return ControlKind::kButton;
    }
    if (name == Lower(kEditClass)) {
        return ControlKind::kEdit;
    }
    if (name == Lower(kProgressClass)) {
        return ControlKind::kProgress;
    }
    return ControlKind::kNone;
}

void EnsureStandardClasses() {
    static std::once_flag once;
    // call_once registers the classes once, even when threads race on first use. Every class
    // shares ControlProc and differs only in its background, with the edit class taking kWhite.
    std::call_once(once, [] {
        constexpr std::uint32_t kFace = 0x00F0F0F0;  // the same in either byte order
        constexpr std::uint32_t kWhite = 0x00FFFFFF;
        for (const char* name : {kStaticClass, kButtonClass, kEditClass, kProgressClass}) {
            WindowClass wc;
            wc.name = name;
            wc.proc = ControlProc;
            wc.background = std::string(name) == kEditClass ? kWhite : kFace;
            RegisterClass(wc);
        }
    });
}

// Takes the presenter's whole new text under the lock. It answers true when the caller should send
// EN_CHANGE, with id and parent already filled in. A missing record, or a disabled window or
// ancestor, refuses the input before id or parent are written.
bool ApplyUserEdit(Window control, const std::string& typed, int& id, Window& parent) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, control);
    if (rec == nullptr || !TakesInput(model, *rec)) {
        return false;
    }
    id = rec->id;
    parent = rec->parent;
    if (rec->control.kind == ControlKind::kNone) {
        // A window that is not a control takes the text as it is, with no filter. It answers true
        // whenever it has a parent, even if the text did not change.
        rec->text = typed;  // a window of the program's own that shows text
        NotifyChanged(model, *rec);
        return parent != kNoWindow;
    }
    if (rec->control.kind != ControlKind::kEdit) {
        return false;
    }
    ControlState& c = rec->control;
    if (rec->style & ES_READONLY) {
        // A read-only edit keeps its text. The serial moves so the presenter puts the stored text
        // back over what was typed, and the parent hears nothing.
        ++c.textSerial;  // the widget must show the text it has again
        NotifyChanged(model, *rec);
        return false;
    }
    const std::string text = FilterTyped(*rec, typed);
    // If the filter dropped or cut anything, the widget still shows the raw typing. Moving the
    // serial makes the presenter show the filtered text instead.
    if (text != typed) {
        // What the widget shows is not what the edit took: it is shown the edit's text.
        ++c.textSerial;
    }
    // Compared before the overwrite, so EN_CHANGE goes out only for a real change. The caret still
    // moves to the end of the text either way.
    const bool changed = text != rec->text;
    rec->text = text;
    c.selStart = c.selEnd = static_cast<int>(text.size());
    InvalidateLocked(model, *rec, nullptr, false);
    NotifyChanged(model, *rec);
    return changed && parent != kNoWindow;
}

// Only buttons and plain windows take clicks. An auto check box toggles under the lock before the
// caller sends BN_CLICKED, so the parent reads the new state. A BS_CHECKBOX does not toggle here;
// its parent must send BM_SETCHECK.
bool ApplyUserClick(Window control, int& id, Window& parent) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, control);
    if (rec == nullptr || !TakesInput(model, *rec)) {
        return false;
    }
    const ControlKind kind = rec->control.kind;
    if (kind != ControlKind::kButton && kind != ControlKind::kNone) {
        return false;
    }
    if (kind == ControlKind::kButton && (rec->style & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
        rec->control.check = rec->control.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
        InvalidateLocked(model, *rec, nullptr, false);
        NotifyChanged(model, *rec);
    }
    id = rec->id;
    parent = rec->parent;
    // The click is reported only when there is a parent to send WM_COMMAND to.
    return parent != kNoWindow;
}

}  // namespace detail

using namespace detail;

Window CreateControl(const std::string& className, const std::string& text, std::uint32_t style,
                     int x, int y, int width, int height, Window parent, int id) {
    // With no parent, nothing is created.
    if (parent == kNoWindow) {
        return kNoWindow;  // a control is always somebody's child
    }
    // WS_CHILD is forced on whatever style is passed, and the id goes to the window's record.
    return CreateWindowWithId(className, text, style | WS_CHILD, x, y, width, height, parent, id,
                              0);
}

int GetDlgCtrlID(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    // A top-level window answers 0 even if its record holds an id, as does a missing record.
    return rec != nullptr && rec->parent != kNoWindow ? rec->id : 0;
}

ControlKind ControlKindOf(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    // The kind stored in the record, set when the window was made, with kNone for an unknown
    // window.
    return rec != nullptr ? rec->control.kind : ControlKind::kNone;
}

}  // namespace platform
