// The key stream of obfuscated sessions: a 512-byte pad that client and server share,
// kept in the program XOR-ed with a one-byte mask so that it does not sit in the binary
// as plain text. docs/scrambling.md describes it for server implementers.
//
// Threads: constant data, read by any thread.
#pragma once

constexpr int kScramblePadSize = 512;

// The pad, each byte XOR-ed with kScramblePadMask. Pad byte i is
// kScramblePadMasked[i] ^ kScramblePadMask.
extern const unsigned char kScramblePadMasked[kScramblePadSize];
constexpr unsigned char kScramblePadMask = 0xA7;
