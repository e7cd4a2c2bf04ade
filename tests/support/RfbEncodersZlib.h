// The test server's Zlib and ZlibHex encoders. Each connection keeps its deflate streams
// in its EncoderState (keyed by encoding number, and kZlibHexTileBodyKey for ZlibHex's
// second stream), so the client sees one continuous stream per kind, as from a server.
//
// UpdateRect params:
//   "level"  deflate level (default 6).
//   "force"  ZlibHex only: 0 picks per tile (plain body when tiny, compressed body when
//            the tile has few runs, compressed raw pixels otherwise); 1, 32 or 64 sends
//            every tile that way (64 falls back to 32 for tiles a body cannot hold).
//
// The ZlibHex encoder always sends the background of a body (bit 2): the client's
// registers outlive the connection, so a server cannot know them.
#pragma once

#include <string>

#include "tests/support/RfbEncoders.h"

namespace qvtest {

constexpr std::int32_t kZlibHexTileBodyKey = 0x7A48;

std::string EncodeZlib(const EncodeContext& context, const UpdateRect& rect);
std::string EncodeZlibHex(const EncodeContext& context, const UpdateRect& rect);

// Compresses `data` into the connection's stream `key` and ends with a sync flush.
std::string DeflateSync(EncoderState& state, std::int32_t key, const std::string& data,
                        int level = 6);

}  // namespace qvtest
