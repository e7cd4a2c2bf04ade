/*
 * Keeps the process's one presenter in a slot that is never destroyed and, on first request,
 * installs a HeadlessPresenter there. Each caller gets a shared reference, so a presenter swapped
 * out by SetPresenter lives on until its last user is done. SetPresenter swaps under the slot's
 * mutex, then refreshes the model's metrics once the new presenter is in place.
 */
#include "platform/Presenter.h"

#include <cstdlib>
#include <mutex>

#include "platform/HeadlessPresenter.h"
#include "platform/WindowModel.h"

namespace platform {

namespace {

// Never destroyed: threads that outlive main() may still reach the presenter.
struct PresenterSlot {
    std::mutex mutex;
    std::shared_ptr<Presenter> presenter;
};

PresenterSlot& Slot() {
    static PresenterSlot* slot = new PresenterSlot;
    return *slot;
}

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    // An empty value counts as unset.
    return v != nullptr && *v != '\0';
}

}  // namespace

int DefaultMessageBoxAnswer(std::uint32_t flags) {
    const bool second = (flags & MB_DEFBUTTON2) != 0;
    // The low four bits pick the box type: MB_YESNO with MB_DEFBUTTON2 answers IDNO, and any other
    // type answers IDOK.
    switch (flags & 0xF) {
        case MB_OKCANCEL:
            return second ? IDCANCEL : IDOK;
        case MB_YESNO:
            return second ? IDNO : IDYES;
        default:
            return IDOK;
    }
}

std::shared_ptr<Presenter> CurrentPresenterShared() {
    PresenterSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.presenter) {
        slot.presenter = std::make_shared<HeadlessPresenter>();
    }
    return slot.presenter;
}

Presenter& CurrentPresenter() {
    return *CurrentPresenterShared();
}

void SetPresenter(std::shared_ptr<Presenter> presenter) {
    PresenterSlot& slot = Slot();
    std::shared_ptr<Presenter> old;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        old = std::move(slot.presenter);
        slot.presenter = std::move(presenter);
    }
    // Runs after the slot lock is released, with the new presenter already installed.
    detail::RefreshMetrics();
    // old is released here, outside the lock: its destructor may take a while.
}

bool DisplayAvailable() {
    return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("QT_QPA_PLATFORM");
}

}  // namespace platform
