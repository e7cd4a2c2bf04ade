// The 16-byte answer to a VNC Authentication challenge: DES in ECB mode over the two
// 8-byte halves, keyed by the password's first 8 characters (zero-padded) with each
// key byte's bit order mirrored. Shared by the session and our test server.
#pragma once

#include <cstdint>
#include <string>

void VncAuthResponse(const std::uint8_t challenge[16], const std::string& password,
                     std::uint8_t response[16]);
