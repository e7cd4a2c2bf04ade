// The program's texts as the desktop shows them: window titles, menu items, message
// boxes and tool tips carry bytes from anywhere (a server's desktop name among them), so
// they are decoded as Latin-1 (every byte is a character), control characters are
// replaced, and only a bounded length is shown.
//
// Threads: pure functions (Qt's value types only).
#pragma once

#include <QString>

#include <string>

namespace platform::qt {

// Longest text shown in a title, menu item or tool tip; a message box shows more.
constexpr int kMaxShownLine = 256;
constexpr int kMaxShownText = 4096;

// One line: control characters (line breaks included) become spaces.
QString ShownLine(const std::string& text, int maxChars = kMaxShownLine);
// A window title: ShownLine, and Qt's "[*]" placeholder shown as it stands.
QString ShownTitle(const std::string& text);
// Several lines: line breaks and tabs stay, other control characters become spaces.
QString ShownText(const std::string& text, int maxChars = kMaxShownText);

}  // namespace platform::qt
