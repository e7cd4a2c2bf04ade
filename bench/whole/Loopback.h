// Plain blocking TCP over loopback for the whole-process benchmark's own programs (the
// recording proxy, the replay server, the floor's receive): listen, accept with a
// deadline, connect, and exact reads and writes that report a closed peer as false.
//
// Threads: free functions; a descriptor is used by one thread per direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wholebench {

// A listening socket on 127.0.0.1:port (0: any free port); -1 on failure.
int ListenLoopback(std::uint16_t port, std::uint16_t& bound);
// The next connection, or -1 when none came within timeoutMs.
int AcceptWithin(int listener, int timeoutMs);
// Connects to host:port; -1 on failure.
int ConnectTo(const std::string& host, std::uint16_t port);
bool ReadExact(int fd, void* buffer, std::size_t n);
bool WriteAll(int fd, const void* data, std::size_t n);
// Disables Nagle, so small messages (requests, a handshake step) go out at once.
void TuneSocket(int fd);

}  // namespace wholebench
