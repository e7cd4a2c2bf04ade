/*
 * Keeps a per-thread last socket error in Windows Sockets numbering and translates errno into it.
 * A failing call's errno goes through SocketErrorFromErrno, and SetLastSocketErrorFromErrno stores
 * the result in the thread-local slot that WSAGetLastError reads; WSASetLastError overwrites that
 * slot directly. SocketErrorText turns any number, known or not, into a message. WSAStartup only
 * makes the process ignore SIGPIPE and echoes back the version asked for.
 */
#include "platform/SocketError.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>

namespace platform {

namespace {
// Each thread sees only its own errors, so one thread's failure never shows up in another thread's
// WSAGetLastError; it starts at 0, meaning none.
thread_local int tLastError = 0;
}

int WSAGetLastError() {
    return tLastError;
}
void WSASetLastError(int code) {
    tLastError = code;
}

// Several errno values share one number: EPERM goes with EACCES, ENFILE with EMFILE, EPIPE becomes
// connection reset and ENOMEM becomes no buffers. Any unlisted value falls to 10022, so a nonzero
// errno never reads as success.
int SocketErrorFromErrno(int e) {
    switch (e) {
        case 0:
            return 0;
        case EINTR:
            return kWsaEintr;
        case EBADF:
            return kWsaEbadf;
        case EACCES:
            return kWsaEacces;
        case EPERM:
            return kWsaEacces;
        case EFAULT:
            return kWsaEfault;
        case EINVAL:
            return kWsaEinval;
        case EMFILE:
            return kWsaEmfile;
        case ENFILE:
            return kWsaEmfile;
        // The would-block number is reached through EAGAIN only.
        case EAGAIN:
            return kWsaEwouldblock;
        case EINPROGRESS:
            return kWsaEinprogress;
        case EALREADY:
            return kWsaEalready;
        case ENOTSOCK:
            return kWsaEnotsock;
        case EDESTADDRREQ:
            return kWsaEdestaddrreq;
        case EMSGSIZE:
            return kWsaEmsgsize;
        case EPROTONOSUPPORT:
            return kWsaEprotonosupport;
        case EOPNOTSUPP:
            return kWsaEopnotsupp;
        case EAFNOSUPPORT:
            return kWsaEafnosupport;
        case EADDRINUSE:
            return kWsaEaddrinuse;
        case EADDRNOTAVAIL:
            return kWsaEaddrnotavail;
        case ENETDOWN:
            return kWsaEnetdown;
        case ENETUNREACH:
            return kWsaEnetunreach;
        case ENETRESET:
            return kWsaEnetreset;
        case ECONNABORTED:
            return kWsaEconnaborted;
        case ECONNRESET:
            return kWsaEconnreset;
        case EPIPE:
            return kWsaEconnreset;
        case ENOBUFS:
            return kWsaEnobufs;
        case ENOMEM:
            return kWsaEnobufs;
        case EISCONN:
            return kWsaEisconn;
        case ENOTCONN:
            return kWsaEnotconn;
        case ESHUTDOWN:
            return kWsaEshutdown;
        case ETIMEDOUT:
            return kWsaEtimedout;
        case ECONNREFUSED:
            return kWsaEconnrefused;
        case EHOSTDOWN:
            return kWsaEhostdown;
        case EHOSTUNREACH:
            return kWsaEhostunreach;
        default:
            return kWsaEinval;
    }
}

int SetLastSocketErrorFromErrno() {
    // errno is read here, so this must be called straight after the failing call, before any other
    // call that could change errno.
    int code = SocketErrorFromErrno(errno);
    tLastError = code;
    return code;
}

std::string SocketErrorText(int code) {
    // Built once, on first use. Numbers with no entry, such as kWsaEdestaddrreq,
    // kWsaEprotonosupport, kWsaEopnotsupp and kWsaEafnosupport, get the fallback text below.
    static const std::map<int, const char*> kTexts = {
        {0, "No error."},
        {kWsaEintr, "A blocking operation was interrupted."},
        {kWsaEbadf, "The file handle supplied is not valid."},
        {kWsaEacces,
         "An attempt was made to access a socket in a way forbidden by its access permissions."},
        {kWsaEfault, "The system detected an invalid pointer address."},
        {kWsaEinval, "An invalid argument was supplied."},
        {kWsaEmfile, "Too many open sockets."},
        {kWsaEwouldblock, "A non-blocking socket operation could not be completed immediately."},
        {kWsaEinprogress, "A blocking operation is currently executing."},
        {kWsaEalready,
         "An operation was attempted on a non-blocking socket that already had an operation in "
         "progress."},
        {kWsaEnotsock, "An operation was attempted on something that is not a socket."},
        {kWsaEmsgsize,
         "A message sent on a datagram socket was larger than the internal message buffer."},
        {kWsaEaddrinuse, "Only one usage of each socket address is normally permitted."},
        {kWsaEaddrnotavail, "The requested address is not valid in its context."},
        {kWsaEnetdown, "A socket operation encountered a dead network."},
        {kWsaEnetunreach, "A socket operation was attempted to an unreachable network."},
        {kWsaEnetreset, "The connection has been broken due to keep-alive activity."},
        {kWsaEconnaborted,
         "An established connection was aborted by the software in your host machine."},
        {kWsaEconnreset, "An existing connection was forcibly closed by the remote host."},
        {kWsaEnobufs, "No buffer space was available."},
        {kWsaEisconn, "A connect request was made on an already connected socket."},
        {kWsaEnotconn, "The socket is not connected."},
        {kWsaEshutdown, "The socket had already been shut down in that direction."},
        {kWsaEtimedout, "The connection attempt timed out."},
        {kWsaEconnrefused,
         "No connection could be made because the target machine actively refused it."},
        {kWsaEhostdown, "The destination host is down."},
        {kWsaEhostunreach, "A socket operation was attempted to an unreachable host."},
        {kWsaNotinitialised, "The sockets library has not been started."},
        {kWsaHostNotFound, "No such host is known."},
        {kWsaTryAgain, "A temporary error occurred during host name resolution."},
        {kWsaNoRecovery, "A non-recoverable error occurred during a database lookup."},
        {kWsaNoData, "The requested name is valid, but no data of the requested type was found."},
    };
    auto it = kTexts.find(code);
    if (it != kTexts.end()) {
        return it->second;
    }
    // For example, 12345 gives "Unknown socket error 12345."
    return "Unknown socket error " + std::to_string(code) + ".";
}

int WSAStartup(int requestedVersion, int* givenVersion) {
    // Writing to a socket whose peer has closed raises SIGPIPE, and its default action ends the
    // process. Once the signal is ignored, such a write fails with EPIPE instead, which maps to
    // connection reset. The setting is process-wide and is not undone by WSACleanup.
    std::signal(SIGPIPE, SIG_IGN);
    // The version is returned unchanged, with no check; a null pointer just skips it, and the call
    // always succeeds with 0.
    if (givenVersion != nullptr) {
        *givenVersion = requestedVersion;
    }
    return 0;
}

// Nothing is held to release, so SIGPIPE stays ignored after clean-up.
int WSACleanup() {
    return 0;
}

}  // namespace platform
