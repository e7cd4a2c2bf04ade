// The rectangle encodings this viewer decodes: one line per encoding in DecoderTable.cpp,
// its number and the function (in the decoder's own file) that makes its Decoder. A new
// encoding is one new file and one line there.
//
// Threads: the table is constant. A DecoderSet belongs to one session and is used by its
// reader thread alone.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "encodings/Decoder.h"

namespace encodings {

struct DecoderEntry {
    std::int32_t encoding;
    std::unique_ptr<Decoder> (*make)();
};

// The table's line for `encoding`, or null when no decoder reads it.
const DecoderEntry* FindDecoderEntry(std::int32_t encoding);

// A session's decoders: one object per encoding, made when its first rectangle comes and
// kept (with its state) for the session's life.
class DecoderSet {
public:
    DecoderSet();
    ~DecoderSet();
    DecoderSet(const DecoderSet&) = delete;
    DecoderSet& operator=(const DecoderSet&) = delete;

    // The decoder for `encoding`; null when the table has none.
    Decoder* Find(std::int32_t encoding);

private:
    std::vector<std::unique_ptr<Decoder>> made_;  // by the table's line
};

}  // namespace encodings
