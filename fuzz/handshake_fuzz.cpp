// Arbitrary bytes as the server's side of the handshake, read the way a session reads
// it: the version banner (the plain "RFB" form or the "QVX" one of obfuscated
// sessions), the security type, a failure reason, the VNC Authentication challenge and
// result, and ServerInit with its pixel format and desktop name. No input may crash,
// hang, allocate beyond the session's limits or leave the session in a state the rest
// of the program does not expect.
//
// Input: byte 0 picks the banner word (bit 0: "QVX") and the shared flag (bit 1); the
// rest is the server's stream from its banner on.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzEnv.h"
#include "fuzz/FuzzSession.h"

using qvfuzz::Check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No password and no settings of the machine the fuzzer runs on.
    qvfuzz::IsolateRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool obfuscated = (data[0] & 1) != 0;
    qvfuzz::NullHost host;
    host.options.shared = (data[0] & 2) != 0;
    auto session = std::make_unique<qvfuzz::BufferSession>(&host, data + 1, size - 1);
    bool done = false;
    try {
        session->RunHandshakeUntimed(obfuscated);
        done = true;
    } catch (Exception&) {
    } catch (std::exception&) {
    }

    // Whatever the server said, the client's banner is one of the three versions it
    // speaks, in the session's own banner word.
    const std::string& sent = session->Sent();
    if (sent.size() >= 12) {
        const std::string word = obfuscated ? "QVX" : "RFB";
        Check(sent.compare(0, 12, word + " 003.003\n") == 0 ||
              sent.compare(0, 12, word + " 003.007\n") == 0 ||
              sent.compare(0, 12, word + " 003.008\n") == 0);
    }
    if (done) {
        Check(session->ProtocolMinor() == 3 || session->ProtocolMinor() == 7 ||
              session->ProtocolMinor() == 8);
        Check(session->SecurityType() == 1 || session->SecurityType() == 2);
        Check(session->DesktopName().size() <= ClientConnection::kMaxServerString);
    }
    // A failure reason may be as long as the limit, never longer.
    Check(session->NetBufferSize() <= ClientConnection::kMaxServerString + 512);
    session.reset();
    return 0;
}
