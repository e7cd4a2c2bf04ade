// Focus, activation and enabling: the process-wide focus and foreground window, the
// messages that moving them sends, and what a window gives up when it is hidden or goes.
#include "platform/Focus.h"

#include "platform/WindowModel.h"

namespace platform {
namespace detail {

Window TopLevelOf(const Model& model, Window window) {
    const WindowRecord* rec = FindRecord(const_cast<Model&>(model), window);
    while (rec != nullptr && rec->parent != kNoWindow) {
        const WindowRecord* parent = FindRecord(const_cast<Model&>(model), rec->parent);
        if (parent == nullptr) {
            break;
        }
        rec = parent;
    }
    return rec != nullptr ? rec->handle : kNoWindow;
}

bool IsSelfOrDescendant(const Model& model, Window window, Window ancestor) {
    const WindowRecord* rec = FindRecord(const_cast<Model&>(model), window);
    while (rec != nullptr) {
        if (rec->handle == ancestor) {
            return true;
        }
        rec = FindRecord(const_cast<Model&>(model), rec->parent);
    }
    return false;
}

void MoveFocus(Window newFocus) {
    Model& model = TheModel();
    Window old;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (newFocus != kNoWindow && FindRecord(model, newFocus) == nullptr) {
            return;
        }
        old = model.focus;
        if (old == newFocus) {
            return;
        }
        model.focus = newFocus;
        CurrentPresenterShared()->FocusChanged(newFocus);
    }
    if (old != kNoWindow) {
        SendMessage(old, WM_KILLFOCUS, newFocus, 0);
    }
    if (newFocus != kNoWindow) {
        SendMessage(newFocus, WM_SETFOCUS, old, 0);
    }
}

void Deactivate(Window top) {
    Model& model = TheModel();
    bool wasForeground = false;
    bool focusInside = false;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (model.foreground == top && top != kNoWindow) {
            model.foreground = kNoWindow;
            CurrentPresenterShared()->WindowActivated(kNoWindow);
            wasForeground = true;
        }
        focusInside = model.focus != kNoWindow && IsSelfOrDescendant(model, model.focus, top);
    }
    if (wasForeground) {
        SendMessage(top, WM_ACTIVATE, WA_INACTIVE, 0);
    }
    if (focusInside) {
        MoveFocus(kNoWindow);
    }
}

void ReleaseFocusOf(Window window, bool topLevel) {
    if (topLevel) {
        Deactivate(window);
        return;
    }
    Model& model = TheModel();
    bool focusInside;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        focusInside = model.focus != kNoWindow && IsSelfOrDescendant(model, model.focus, window);
    }
    if (focusInside) {
        MoveFocus(kNoWindow);
    }
}

}  // namespace detail

using namespace detail;

Window SetFocus(Window window) {
    Model& model = TheModel();
    Window previous;
    Window top = kNoWindow;
    bool activate = false;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        previous = model.focus;
        if (window != kNoWindow) {
            if (FindRecord(model, window) == nullptr) {
                return kNoWindow;
            }
            top = TopLevelOf(model, window);
            activate = model.foreground != top;
        }
    }
    if (activate) {
        SetForegroundWindow(top);  // its WM_ACTIVATE may move the focus itself
    }
    MoveFocus(window);
    return previous;
}

Window GetFocus() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.focus;
}

bool SetForegroundWindow(Window window) {
    Model& model = TheModel();
    Window top;
    Window old;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        top = TopLevelOf(model, window);
        if (top == kNoWindow) {
            return false;
        }
        old = model.foreground;
        if (old == top) {
            return true;
        }
        model.foreground = top;
        CurrentPresenterShared()->WindowActivated(top);
    }
    if (old != kNoWindow) {
        SendMessage(old, WM_ACTIVATE, WA_INACTIVE, static_cast<LParam>(top));
    }
    SendMessage(top, WM_ACTIVATE, WA_ACTIVE, static_cast<LParam>(old));
    return true;
}

Window GetForegroundWindow() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.foreground;
}

bool EnableWindow(Window window, bool enable) {
    Model& model = TheModel();
    bool wasDisabled;
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        WindowRecord* rec = FindRecord(model, window);
        if (rec == nullptr) {
            return false;
        }
        wasDisabled = (rec->style & WS_DISABLED) != 0;
        if (wasDisabled != enable) {
            return wasDisabled;
        }
        if (enable) {
            rec->style &= ~WS_DISABLED;
        } else {
            rec->style |= WS_DISABLED;
        }
        NotifyChanged(model, *rec);
    }
    SendMessage(window, WM_ENABLE, enable ? 1 : 0, 0);
    return wasDisabled;
}

bool IsWindowEnabled(Window window) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    WindowRecord* rec = FindRecord(model, window);
    return rec != nullptr && !(rec->style & WS_DISABLED);
}

}  // namespace platform
