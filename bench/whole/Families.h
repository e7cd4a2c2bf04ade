// The encoding families the whole-process benchmark records, one recording each, and the
// encoding list the recording proxy puts in place of the viewer's so that the server
// answers in that family. The viewer always asks for its own list; only the server's
// choice differs.
//
// Threads: constant data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wholebench {

struct Family {
    const char* name;     // the recording is bench/data/real-<name>.rec.gz
    std::int32_t coding;  // the one real encoding offered (with CopyRect)
    bool jpeg;            // keeps the viewer's JPEG quality level
};

inline const std::vector<Family>& Families() {
    static const std::vector<Family> families = {
        {"tight-jpeg", 7, true}, {"tight", 7, false}, {"zlib", 6, false}, {"hextile", 5, false},
        {"rre", 2, false},       {"corre", 4, false}, {"raw", 0, false},
    };
    return families;
}

inline const Family* FindFamily(const std::string& name) {
    for (const Family& f : Families()) {
        if (name == f.name) {
            return &f;
        }
    }
    return nullptr;
}

// The viewer's list with its real encodings, compression and quality levels replaced by
// the family's: the family's encoding and CopyRect first, the compression level only for
// the zlib-based ones, the quality level only where JPEG is wanted; the viewer's other
// pseudo-encodings (cursor, LastRect, NewFBSize) are kept in their order.
inline std::vector<std::int32_t> FamilyEncodings(const Family& family,
                                                 const std::vector<std::int32_t>& viewer) {
    std::vector<std::int32_t> list = {family.coding, 1};
    const bool zlibBased = family.coding >= 6 && family.coding <= 8;
    for (std::int32_t e : viewer) {
        const bool real = e >= 0 && e <= 255;
        const bool compress = e >= -256 && e <= -247;
        const bool quality = e >= -32 && e <= -23;
        if ((compress && zlibBased) || (quality && family.jpeg) ||
            (!real && !compress && !quality)) {
            list.push_back(e);
        }
    }
    return list;
}

}  // namespace wholebench
