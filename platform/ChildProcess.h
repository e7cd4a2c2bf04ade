// Child processes: a program started without a shell with exactly the descriptors the
// caller hands it, and its collection, stopping it first where the caller gives up on
// it. Used for the programs the viewer asks (the desktop's proxy settings) and for the
// PAC engine's own process.
//
// Threads: any thread, several at once; nothing is shared. Only the given child is
// ever waited for, so children that others start are left to them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A descriptor of this process that the child gets as `childFd`.
struct ChildFd {
    int parentFd;
    int childFd;
};

// Starts `program` with `args` (args[0] is the name it sees) and this process's
// environment. A program without a slash is looked up in PATH. The child has only the
// descriptors in `fds`; every other is closed at its start. Returns the child's id, or
// -1 with `error` telling why.
pid_t StartChild(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<ChildFd>& fds, std::string& error);

// Collects the child: it has `graceMs` to end by itself, then it is killed (0: killed at
// once). Its wait status, or -1.
int EndChild(pid_t pid, int graceMs);

// The child's resident memory in bytes, 0 when it cannot be read (it has ended).
std::uint64_t ChildResidentBytes(pid_t pid);

}  // namespace platform
