// The registry of the program's images: per (kind, id) the sizes registered, smallest
// first.
#include "platform/Resources.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// Never destroyed: a presenter may still look images up while the process ends.
struct ImageRegistry {
    std::mutex mutex;
    std::map<std::pair<ResourceKind, int>, std::vector<ImageResource>> images;
};

ImageRegistry& Registry() {
    static ImageRegistry* registry = new ImageRegistry;
    return *registry;
}

std::size_t Area(const ImageResource& image) {
    return static_cast<std::size_t>(std::max(image.width, 0)) *
           static_cast<std::size_t>(std::max(image.height, 0));
}

}  // namespace

void RegisterImage(ResourceKind kind, int id, const ImageResource& image) {
    // An image whose pixels do not match its size could make a reader run past them.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != Area(image)) {
        return;
    }
    ImageRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::vector<ImageResource>& sizes = registry.images[{kind, id}];
    if (kind == ResourceKind::kCursor) {
        sizes.assign(1, image);  // a pointer has one shape
        return;
    }
    auto same = std::find_if(sizes.begin(), sizes.end(), [&](const ImageResource& r) {
        return r.width == image.width && r.height == image.height;
    });
    if (same != sizes.end()) {
        *same = image;
        return;
    }
    auto at = std::find_if(sizes.begin(), sizes.end(),
                           [&](const ImageResource& r) { return Area(r) > Area(image); });
    sizes.insert(at, image);
}

std::vector<ImageResource> FindImages(ResourceKind kind, int id) {
    ImageRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.images.find({kind, id});
    return it == registry.images.end() ? std::vector<ImageResource>() : it->second;
}

}  // namespace platform
