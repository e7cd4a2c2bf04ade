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

Rect Intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return r.Empty() ? Rect{} : r;
}

Rect Union(const Rect& a, const Rect& b) {
    if (a.Empty()) {
        return b.Empty() ? Rect{} : b;
    }
    if (b.Empty()) {
        return a;
    }
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

Rect Offset(const Rect& r, int dx, int dy) {
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

namespace {

long long Area(const Rect& r) {
    return r.Empty() ? 0 : static_cast<long long>(r.Width()) * r.Height();
}

// Overlapping, or side by side along an edge (a shared corner alone does not count).
bool Adjoins(const Rect& a, const Rect& b) {
    const bool xTouch = a.left <= b.right && b.left <= a.right;
    const bool yTouch = a.top <= b.bottom && b.top <= a.bottom;
    const bool xOverlap = a.left < b.right && b.left < a.right;
    const bool yOverlap = a.top < b.bottom && b.top < a.bottom;
    return xTouch && yTouch && (xOverlap || yOverlap);
}

// Merges the two rectangles whose bounding box wastes the least area.
void MergeClosestPair(Region& region) {
    std::size_t bestA = 0;
    std::size_t bestB = 1;
    long long bestWaste = -1;
    for (std::size_t a = 0; a < region.size(); ++a) {
        for (std::size_t b = a + 1; b < region.size(); ++b) {
            const long long waste =
                Area(Union(region[a], region[b])) - Area(region[a]) - Area(region[b]);
            if (bestWaste < 0 || waste < bestWaste) {
                bestWaste = waste;
                bestA = a;
                bestB = b;
            }
        }
    }
    const Rect merged = Union(region[bestA], region[bestB]);
    region.erase(region.begin() + static_cast<std::ptrdiff_t>(bestB));
    region.erase(region.begin() + static_cast<std::ptrdiff_t>(bestA));
    AddToRegion(region, merged);
}

}  // namespace

void AddToRegion(Region& region, const Rect& r) {
    if (r.Empty()) {
        return;
    }
    Rect grown = r;
    // A merged rectangle may now reach others: repeat until none adjoins it.
    for (bool merged = true; merged;) {
        merged = false;
        for (auto it = region.begin(); it != region.end(); ++it) {
            if (Adjoins(*it, grown)) {
                grown = Union(*it, grown);
                region.erase(it);
                merged = true;
                break;
            }
        }
    }
    region.push_back(grown);
    while (region.size() > kRegionCap) {
        MergeClosestPair(region);
    }
}

Rect Bounds(const Region& region) {
    Rect all;
    for (const Rect& r : region) {
        all = Union(all, r);
    }
    return all;
}

void ClipRegion(Region& region, const Rect& clip) {
    Region clipped;
    for (const Rect& r : region) {
        AddToRegion(clipped, Intersect(r, clip));
    }
    region.swap(clipped);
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
