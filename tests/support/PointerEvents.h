// A PointerEvent as a test expects the server to have seen it: position and button mask,
// comparable and printable, so that whole sequences compare in one assertion.
#pragma once

#include <ostream>
#include <vector>

namespace qvtest {

struct PointerSeen {
    int x, y, mask;
    bool operator==(const PointerSeen& o) const { return x == o.x && y == o.y && mask == o.mask; }
};
inline std::ostream& operator<<(std::ostream& out, const PointerSeen& e) {
    return out << "(" << e.x << ", " << e.y << ", mask " << e.mask << ")";
}
using PointerSeenList = std::vector<PointerSeen>;

}  // namespace qvtest
