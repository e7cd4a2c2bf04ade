// The sockets library's error model: a per-thread last error in Windows Sockets
// numbering, mapped from errno, so that the numbers the connection code tests and logs
// mean the same on every system. Also the library's start and clean-up.
#pragma once

#include <string>

namespace platform {

enum SocketErrorCode : int {
    kWsaEintr = 10004,
    kWsaEbadf = 10009,
    kWsaEacces = 10013,
    kWsaEfault = 10014,
    kWsaEinval = 10022,
    kWsaEmfile = 10024,
    kWsaEwouldblock = 10035,
    kWsaEinprogress = 10036,
    kWsaEalready = 10037,
    kWsaEnotsock = 10038,
    kWsaEdestaddrreq = 10039,
    kWsaEmsgsize = 10040,
    kWsaEprotonosupport = 10043,
    kWsaEopnotsupp = 10045,
    kWsaEafnosupport = 10047,
    kWsaEaddrinuse = 10048,
    kWsaEaddrnotavail = 10049,
    kWsaEnetdown = 10050,
    kWsaEnetunreach = 10051,
    kWsaEnetreset = 10052,
    kWsaEconnaborted = 10053,
    kWsaEconnreset = 10054,
    kWsaEnobufs = 10055,
    kWsaEisconn = 10056,
    kWsaEnotconn = 10057,
    kWsaEshutdown = 10058,
    kWsaEtimedout = 10060,
    kWsaEconnrefused = 10061,
    kWsaEhostdown = 10064,
    kWsaEhostunreach = 10065,
    kWsaNotinitialised = 10093,
    kWsaHostNotFound = 11001,
    kWsaTryAgain = 11002,
    kWsaNoRecovery = 11003,
    kWsaNoData = 11004,
};

// Last error of the calling thread (0 when none).
int WSAGetLastError();
void WSASetLastError(int code);

// Maps an errno value to the Windows Sockets number (unknown values map to 10022...
// never to 0 when errnoValue is not 0).
int SocketErrorFromErrno(int errnoValue);

// Records errno of the failed call as the thread's last error and returns it.
int SetLastSocketErrorFromErrno();

// A readable text for a Windows Sockets error number.
std::string SocketErrorText(int code);

// Starts the sockets library (the version asked for, as major | minor << 8). Ignores
// SIGPIPE so a closing peer never ends the process. Returns 0 and the version given.
int WSAStartup(int requestedVersion, int* givenVersion);
int WSACleanup();

}  // namespace platform
