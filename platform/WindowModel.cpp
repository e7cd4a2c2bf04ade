// The window model itself: the process-wide table, finding a window's record, the
// snapshot a presenter is given, and the rectangle arithmetic the model's parts share.
#include "platform/WindowModel.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace detail {

Model& TheModel() {
    // Never destroyed: threads may outlive main(), and thread-exit clean-up needs it.
    static Model* model = new Model;
    return *model;
}

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

Rect Offset(const Rect& r, int dx, int dy) {
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

WindowRecord* FindRecord(Model& model, Window window) {
    if (window == kNoWindow) {
        return nullptr;
    }
    auto it = model.windows.find(window);
    return it == model.windows.end() ? nullptr : it->second.get();
}

WindowInfo MakeInfo(const Model&, const WindowRecord& rec) {
    WindowInfo info;
    info.window = rec.handle;
    info.parent = rec.parent;
    info.threadId = rec.owner ? rec.owner->threadId : 0;
    info.className = rec.className;
    info.text = rec.text;
    info.style = rec.style;
    info.rect = CurrentRect(rec);
    info.normalPosition = rec.normal;
    info.client = ClientArea(rec);
    info.background = rec.background;
    info.cursor = rec.cursor;
    info.icon = rec.icon;
    info.horizontal = rec.bars[SB_HORZ];
    info.vertical = rec.bars[SB_VERT];
    info.systemMenu = rec.systemMenu;
    info.id = rec.id;
    info.control = rec.control;
    return info;
}

void NotifyChanged(const Model& model, const WindowRecord& rec) {
    CurrentPresenterShared()->WindowChanged(MakeInfo(model, rec));
}

}  // namespace detail
}  // namespace platform
