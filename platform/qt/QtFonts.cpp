#include "platform/qt/QtFonts.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/qt/QtPresenter.h"

namespace platform::qt {

namespace {

// Faces the program names that Linux lacks, with stand-ins of the same metrics.
struct FaceRow {
    const char* face;
    const char* family;
};
constexpr FaceRow kFaces[] = {
    {"arial", "Liberation Sans"},
    {"times new roman", "Liberation Serif"},
    {"courier new", "Liberation Mono"},
};
constexpr const char* kDefaultFamily = "DejaVu Sans";
// A height of 0 means the face's default: the default GUI font's 8 points at 96 dpi.
constexpr int kDefaultPixelSize = 11;
// Heights beyond this are no font anyone reads; they are held to it.
constexpr int kMaxPixelSize = 512;

std::string Lower(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool Installed(const QString& family) {
    return QFontDatabase::families().contains(family, Qt::CaseInsensitive);
}

QFont::Weight WeightOf(int weight) {
    // Both scales are the same hundreds (400 normal, 700 bold); 0 means "don't care".
    return weight <= 0 ? QFont::Normal : static_cast<QFont::Weight>(std::min(weight, 1000));
}

}  // namespace

QString MappedFamily(const std::string& face) {
    const std::string lower = Lower(face);
    for (const FaceRow& row : kFaces) {
        if (lower == row.face && Installed(QString::fromLatin1(row.family))) {
            return QString::fromLatin1(row.family);
        }
    }
    const QString own = QString::fromLatin1(face.data(), static_cast<qsizetype>(face.size()));
    if (!own.isEmpty() && Installed(own)) {
        return own;
    }
    return QString::fromLatin1(kDefaultFamily);
}

QFont ResolveFont(const FontSpec& spec) {
    QFont font(MappedFamily(spec.face));
    font.setWeight(WeightOf(spec.weight));
    if (spec.height == 0) {
        font.setPixelSize(kDefaultPixelSize);
    } else if (spec.height < 0) {
        // The character height: the em, which is Qt's pixel size.
        font.setPixelSize(std::clamp(-static_cast<long long>(spec.height), 1LL,
                                     static_cast<long long>(kMaxPixelSize)));
    } else {
        // The cell height: the largest pixel size whose line still fits in it.
        const int cell = std::min(spec.height, kMaxPixelSize);
        int size = cell;
        for (; size > 1; --size) {
            font.setPixelSize(size);
            if (QFontMetrics(font).height() <= cell) {
                break;
            }
        }
        font.setPixelSize(size);
    }
    return font;
}

const QFont& FontCache::FontOf(const FontSpec& spec) {
    const auto key = std::make_tuple(spec.face, spec.height, spec.weight);
    auto it = fonts_.find(key);
    if (it == fonts_.end()) {
        it = fonts_.emplace(key, ResolveFont(spec)).first;
    }
    return it->second;
}

// ----- Measuring, for any thread -----

namespace {

// Distinct texts measured are few (captions, labels, the dialog units' sample); the
// cache only has to stop a stream of new ones from growing without end, and long texts
// (a log pane's) are measured afresh rather than kept.
constexpr std::size_t kMaxMeasured = 4096;
constexpr std::size_t kMaxKeptText = 256;

}  // namespace

TextExtent QtPresenter::MeasureText(const FontSpec& font, const std::string& text) {
    const MeasureKey key{font.face, font.height, font.weight, text};
    {
        std::lock_guard<std::mutex> lock(measureMutex_);
        const auto it = measured_.find(key);
        if (it != measured_.end()) {
            return it->second;
        }
    }
    // QFontMetrics belongs to Qt's thread (the font engines are made and cached there).
    const std::optional<TextExtent> measured = Call<std::optional<TextExtent>>(
        [this, font, text]() -> std::optional<TextExtent> {
            const QFontMetrics metrics(fonts_.FontOf(font));
            const QString shown =
                QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
            return TextExtent{metrics.horizontalAdvance(shown), metrics.height()};
        },
        std::nullopt);
    if (!measured) {
        // The presenter has stopped: a rough guess keeps a late layout going.
        const long long height =
            font.height < 0 ? -static_cast<long long>(font.height) : font.height;
        const int cell = height != 0 ? static_cast<int>(std::min(height, 512LL)) : 13;
        const auto chars = static_cast<int>(std::min<std::size_t>(text.size(), 1 << 20));
        return TextExtent{chars * std::max(cell / 2, 1), cell};
    }
    if (text.size() > kMaxKeptText) {
        return *measured;
    }
    std::lock_guard<std::mutex> lock(measureMutex_);
    if (measured_.size() >= kMaxMeasured) {
        measured_.clear();
    }
    measured_.emplace(key, *measured);
    return *measured;
}

}  // namespace platform::qt
