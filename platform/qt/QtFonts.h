// The program's fonts (face, height, weight) as the desktop's: the nearest family the
// desktop has, at the pixel size the height asks for. docs/fonts.md gives the mapping.
//
// Threads: Qt's thread only (font metrics are computed there); FontCache is owned by the
// presenter and used from that thread alone.
#pragma once

#include <QFont>
#include <QString>

#include <map>
#include <string>
#include <tuple>

#include "platform/TextFont.h"

namespace platform::qt {

// The desktop's family for the program's face: a metric-compatible stand-in where one is
// installed, the face itself when the desktop has it, else the default family.
QString MappedFamily(const std::string& face);

// Resolves font descriptions once each; the pixel size of a cell height takes a few
// metric probes, and controls share a handful of fonts.
class FontCache {
public:
    const QFont& FontOf(const FontSpec& spec);

private:
    std::map<std::tuple<std::string, int, int>, QFont> fonts_;
};

// A fresh resolution, without the cache.
QFont ResolveFont(const FontSpec& spec);

}  // namespace platform::qt
