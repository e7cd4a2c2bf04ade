// Font handles: a table of descriptions under a mutex of its own, and measuring through
// the presenter.
#include "platform/TextFont.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/Presenter.h"

namespace platform {

namespace {

struct FontTable {
    std::mutex mutex;
    std::map<Font, FontSpec> fonts;
    Font next = 1;
};

// Never destroyed: fonts may be looked up while the process ends.
FontTable& Fonts() {
    static FontTable* table = new FontTable;
    return *table;
}

}  // namespace

FontSpec DefaultGuiFont() {
    return FontSpec{"MS Sans Serif", PointsToHeight(8), FW_NORMAL};
}

Font CreateFont(int height, int weight, const std::string& face) {
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (table.next == kNoFont) {
        ++table.next;  // wrapped round after four billion fonts: skip "none"
    }
    while (table.fonts.count(table.next) != 0) {
        ++table.next;
    }
    const Font font = table.next++;
    table.fonts[font] = FontSpec{face, height, weight};
    return font;
}

bool DeleteFont(Font font) {
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.fonts.erase(font) > 0;
}

FontSpec GetFontSpec(Font font) {
    FontTable& table = Fonts();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.fonts.find(font);
    return it != table.fonts.end() ? it->second : DefaultGuiFont();
}

TextExtent MeasureText(const FontSpec& font, const std::string& text) {
    return CurrentPresenterShared()->MeasureText(font, text);
}

int PointsToHeight(int points) {
    // Rounded as the desktop's own conversion does: 8 points are 11 pixels at 96 dpi.
    constexpr long long kDotsPerInch = 96;
    constexpr long long kPointsPerInch = 72;
    const long long magnitude =
        (std::llabs(static_cast<long long>(points)) * kDotsPerInch + kPointsPerInch / 2) /
        kPointsPerInch;
    return -static_cast<int>(points < 0 ? -magnitude : magnitude);
}

}  // namespace platform
