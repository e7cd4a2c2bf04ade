/*
 * Maps encoding numbers to the factory functions of their decoders. Per session it keeps one
 * decoder per table line, made lazily and indexed by the line's position, so each encoding's state
 * survives from one rectangle to the next.
 */
#include "encodings/DecoderTable.h"

#include <iterator>

#include "encodings/CopyRect.h"
#include "encodings/Hextile.h"
#include "encodings/Raw.h"
#include "encodings/Rre.h"
#include "encodings/Tight.h"
#include "encodings/Zlib.h"
#include "encodings/ZlibHex.h"

namespace encodings {
namespace {

const DecoderEntry kDecoders[] = {
    {0, MakeRawDecoder},       // Raw
    {1, MakeCopyRectDecoder},  // CopyRect
    {2, MakeRreDecoder},       // RRE
    {4, MakeCoRreDecoder},     // CoRRE
    {5, MakeHextileDecoder},   // Hextile
    {6, MakeZlibDecoder},      // Zlib
    {7, MakeTightDecoder},     // Tight, with JPEG
    {8, MakeZlibHexDecoder},   // ZlibHex
};

}  // namespace

// A linear search over the table's lines; a number with no line, such as 3, gives null.
const DecoderEntry* FindDecoderEntry(std::int32_t encoding) {
    for (const DecoderEntry& entry : kDecoders) {
        if (entry.encoding == encoding) {
            return &entry;
        }
    }
    return nullptr;
}

DecoderSet::DecoderSet() : made_(std::size(kDecoders)) {}

DecoderSet::~DecoderSet() = default;

Decoder* DecoderSet::Find(std::int32_t encoding) {
    const DecoderEntry* entry = FindDecoderEntry(encoding);
    if (entry == nullptr) {
        return nullptr;
    }
    // The entry's offset from the table's start picks the slot, which the constructor sized to the
    // table; the decoder is made at the first rectangle of its encoding and reused afterwards.
    std::unique_ptr<Decoder>& decoder = made_[static_cast<std::size_t>(entry - kDecoders)];
    if (!decoder) {
        decoder = entry->make();
    }
    return decoder.get();
}

}  // namespace encodings
