// Regions: a damaged area kept as a few rectangles. Neighbours merge, and a region of
// many pieces merges its closest ones, so a region never grows past kRegionCap pieces
// however many small changes it collects; what it covers only ever grows.
//
// Threads: plain values and functions; no locks.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/Rect.h"

namespace platform {

using Region = std::vector<Rect>;
// Most rectangles a region keeps before it merges the closest ones.
constexpr std::size_t kRegionCap = 16;

Rect Intersect(const Rect& a, const Rect& b);  // empty rectangles become {}
Rect Union(const Rect& a, const Rect& b);      // an empty side is ignored
// Adds r to the region: rectangles that overlap it or share an edge with it merge into
// one; past kRegionCap the pair whose merging adds the least area merges, until the
// region is within the cap again.
void AddToRegion(Region& region, const Rect& r);
Rect Bounds(const Region& region);  // {} for an empty region
// Each rectangle clipped to clip; those left empty go.
void ClipRegion(Region& region, const Rect& clip);

}  // namespace platform
