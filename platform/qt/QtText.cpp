/*
 * Turns raw program bytes into text the desktop can show. One shared routine cuts the bytes to a
 * character limit, reads each byte as one Latin-1 character, blanks control characters and marks a
 * cut with an ellipsis. The public functions choose the limit and whether line breaks and tabs
 * survive.
 */
#include "platform/qt/QtText.h"

namespace platform::qt {

namespace {

constexpr QChar kEllipsis(0x2026);

// The limit counts bytes, and each byte becomes one character. Example: 300 bytes with maxChars
// 256 give 256 characters plus the ellipsis, 257 in all. Bytes 0x00–0x1F and 0x7F–0x9F become
// spaces.
QString Shown(const std::string& text, int maxChars, bool keepBreaks) {
    const std::size_t cut = std::min<std::size_t>(text.size(), static_cast<std::size_t>(maxChars));
    QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(cut));
    for (QChar& c : shown) {
        const ushort u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0);
        if (control && !(keepBreaks && (u == '\n' || u == '\t'))) {
            c = QLatin1Char(' ');
        }
    }
    if (cut < text.size()) {
        shown.append(kEllipsis);
    }
    return shown;
}

}  // namespace

QString ShownLine(const std::string& text, int maxChars) {
    return Shown(text, maxChars, false);
}

// The doubling runs after the cut to 256 characters, so a title full of "[*]" can come out longer
// than 257 characters.
QString ShownTitle(const std::string& text) {
    // Qt hides "[*]" in titles unless it is doubled.
    return ShownLine(text).replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
}

QString ShownText(const std::string& text, int maxChars) {
    return Shown(text, maxChars, true);
}

}  // namespace platform::qt
