/*
 * Serves CONNECT requests for tests. The constructor gives each accepted socket to a Connection,
 * whose Run loop reads one request head at a time, records it, and either plays a configured
 * misbehaviour or parses the CONNECT and applies the chosen proxy authentication. Grant ends that
 * loop: it connects to the target and relays. The NTLM messages the proxy expects are rebuilt here
 * from the configured login, using OpenSSL DES and MD4 and a local Base64. All results go into
 * records_ by connection index, so tests read them through Records() and WaitForEnded() from other
 * threads.
 */
#include "tests/support/HttpProxyTestServer.h"

#include <netdb.h>
#include <openssl/des.h>
#include <openssl/md4.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

namespace qvtest {

namespace {

using Clock = std::chrono::steady_clock;

// Upper bound on buffered request bytes that have no blank line yet; ReadHead fails once pending_
// grows past it.
constexpr std::size_t kMaxHead = 64 * 1024;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Writes the low `bytes` bytes of value little-endian at `at`; the vector must already be long
// enough, because it indexes and does not grow.
void PutLe(std::vector<std::uint8_t>& m, std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        m[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// 56 key bits taken seven at a time into the high bits of eight bytes, each byte then
// given odd parity in its low bit.
void SpreadKey(const std::uint8_t* seven, DES_cblock& key) {
    for (int i = 0; i < 8; ++i) {
        std::uint8_t byte = 0;
        for (int bit = 0; bit < 7; ++bit) {
            int source = i * 7 + bit;
            if (seven[source / 8] & (0x80 >> (source % 8))) {
                byte |= static_cast<std::uint8_t>(0x80 >> bit);
            }
        }
        // Odd parity counts only the seven key bits (1 to 7). An all-zero byte has no ones, so it
        // becomes 0x01; 0x80 already has one, so it stays 0x80.
        int ones = 0;
        for (int bit = 1; bit < 8; ++bit) {
            ones += (byte >> bit) & 1;
        }
        key[i] = static_cast<std::uint8_t>(byte | (ones % 2 == 0 ? 1 : 0));
    }
}

// One DES-ECB block: the 7-byte key is spread to 8 bytes with parity, and the 8-byte block is
// encrypted into out.
void Des(const std::uint8_t* seven, const std::uint8_t* block, std::uint8_t* out) {
    DES_cblock key;
    SpreadKey(seven, key);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    DES_cblock in;
    DES_cblock result;
    std::memcpy(in, block, 8);
    DES_ecb_encrypt(&in, &result, &schedule, DES_ENCRYPT);
    std::memcpy(out, result, 8);
}

// The NTLM version-1 response: the 16-byte hash is zero-padded to 21 bytes and cut into three
// 7-byte keys. Each key encrypts the same challenge, giving 3 × 8 = 24 bytes.
std::vector<std::uint8_t> Respond(const std::uint8_t hash16[16],
                                  const std::array<std::uint8_t, 8>& challenge) {
    std::uint8_t keys[21] = {};
    std::memcpy(keys, hash16, 16);
    std::vector<std::uint8_t> out(24);
    for (int i = 0; i < 3; ++i) {
        Des(keys + 7 * i, challenge.data(), out.data() + 8 * i);
    }
    return out;
}

std::string Lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The value of a header (name without the colon), or nullopt.
std::optional<std::string> Header(const std::string& head, const std::string& name) {
    // Searches a lowered copy but reads the value from the original; lowering keeps every index,
    // so `at` fits both. The leading "\r\n" means a match must start a line, so neither the
    // request line nor a name such as "X-Proxy-Authorization" matches.
    std::string lower = Lowered(head);
    std::string key = "\r\n" + Lowered(name) + ":";
    std::size_t at = lower.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    at += key.size();
    while (at < head.size() && head[at] == ' ') {
        ++at;
    }
    // A head from ReadHead always ends in "\r\n\r\n", so a header found in it always has a line
    // end.
    std::size_t end = head.find("\r\n", at);
    return head.substr(at, end - at);
}

}  // namespace

// Three bytes give four characters, and a short last group is padded with '='. For example, "Ma"
// (0x4D 0x61) gives the group 0x4D6100, which splits into 19, 22 and 4 and encodes as "TWE=".
std::string TestBase64Encode(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        std::size_t n = bytes.size() - i;
        if (n > 1) {
            group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        }
        if (n > 2) {
            group |= bytes[i + 2];
        }
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

bool TestBase64Decode(const std::string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t group = 0;
        int pad = 0;
        for (int j = 0; j < 4; ++j) {
            char c = text[i + static_cast<std::size_t>(j)];
            // strchr also finds the terminating NUL, so a '\0' in the text would pass as a letter;
            // the check below rejects it.
            const char* p = c == '=' ? nullptr : std::strchr(kAlphabet, c);
            if (c == '=') {
                ++pad;
            } else if (p == nullptr || c == '\0' || pad > 0) {
                return false;
            }
            group = (group << 6) | (p != nullptr ? static_cast<std::uint32_t>(p - kAlphabet) : 0);
        }
        // At most two '=' are allowed, and only in the last group, so padding can never sit in the
        // middle of the text.
        if (pad > 2 || (pad > 0 && i + 4 != text.size())) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2) {
            out.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (pad < 1) {
            out.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return true;
}

// 32 bytes: the signature with its NUL (8 bytes), type 1 at 8 and flags at 12. The domain field
// (16 to 23) and the workstation field (24 to 31) have length 0 and point at offset 32, the end.
std::vector<std::uint8_t> HttpProxyTestServer::ExpectedType1() {
    std::vector<std::uint8_t> m(32, 0);
    std::memcpy(m.data(), "NTLMSSP", 8);
    PutLe(m, 8, 1, 4);
    PutLe(m, 12, 0x202, 4);
    PutLe(m, 20, 32, 2);
    PutLe(m, 28, 32, 2);
    return m;
}

std::vector<std::uint8_t> HttpProxyTestServer::Type2(const std::array<std::uint8_t, 8>& challenge) {
    // Signature, type 2, an empty target name at 48, flags, the challenge, an empty
    // context and an empty target information block: 48 bytes.
    std::vector<std::uint8_t> m(48, 0);
    std::memcpy(m.data(), "NTLMSSP", 8);
    PutLe(m, 8, 2, 4);
    PutLe(m, 16, 48, 4);
    PutLe(m, 20, 0x00008202, 4);
    std::memcpy(&m[24], challenge.data(), 8);
    PutLe(m, 44, 48, 4);
    return m;
}

// The LM key is the first 14 bytes of the password, with ASCII a–z raised to upper case and
// zero-padded. Each 7-byte half encrypts the fixed text "KGS!@#$%", giving 8 + 8 = 16 bytes.
NtlmHashes HttpProxyTestServer::Hashes(const std::string& password) {
    NtlmHashes hashes;
    std::uint8_t lmKey[14] = {};
    for (std::size_t i = 0; i < password.size() && i < 14; ++i) {
        char c = password[i];
        lmKey[i] = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    Des(lmKey, reinterpret_cast<const std::uint8_t*>("KGS!@#$%"), hashes.lm.data());
    Des(lmKey + 7, reinterpret_cast<const std::uint8_t*>("KGS!@#$%"), hashes.lm.data() + 8);
    std::vector<std::uint8_t> unicode;
    // Each byte is widened to two with a zero high byte, and MD4 of the result is the NT hash.
    for (char c : password) {
        unicode.push_back(static_cast<std::uint8_t>(c));
        unicode.push_back(0);
    }
    MD4(unicode.data(), unicode.size(), hashes.nt.data());

    return hashes;
}

std::vector<std::uint8_t> HttpProxyTestServer::ExpectedType3(
    const std::string& userText, const std::string& password,
    const std::array<std::uint8_t, 8>& challenge) {
    std::string domain;
    std::string user = userText;
    // The domain part is cut at the first '\\', or failing that at the first '/'. For example,
    // "CORP\\bob" gives domain "CORP" and user "bob".
    std::size_t cut = userText.find('\\');
    if (cut == std::string::npos) {
        cut = userText.find('/');
    }
    if (cut != std::string::npos) {
        domain = userText.substr(0, cut);
        user = userText.substr(cut + 1);
    }

    const NtlmHashes hashes = Hashes(password);
    const std::size_t d = domain.size();
    const std::size_t u = user.size();
    // The payload starts at 64 in the order domain, user, LM response, NT response. With d = 4 and
    // u = 3, the LM response is at 71 and the NT response at 95.
    const std::size_t data = 64 + d + u;
    std::vector<std::uint8_t> m(64, 0);
    std::memcpy(m.data(), "NTLMSSP", 8);
    PutLe(m, 8, 3, 4);
    // Each field is a 16-bit length and a 16-bit maximum (packed here as len | len << 16), then a
    // 32-bit offset: LM at 12/16, NT at 20/24, domain at 28/32, user at 36/40.
    PutLe(m, 12, 24 | (24u << 16), 4);
    PutLe(m, 16, static_cast<std::uint32_t>(data), 4);
    PutLe(m, 20, 24 | (24u << 16), 4);
    PutLe(m, 24, static_cast<std::uint32_t>(data + 24), 4);
    PutLe(m, 28, static_cast<std::uint32_t>(d | (d << 16)), 4);
    PutLe(m, 32, 64, 4);
    PutLe(m, 36, static_cast<std::uint32_t>(u | (u << 16)), 4);
    PutLe(m, 40, static_cast<std::uint32_t>(64 + d), 4);
    // The workstation field (44) is left empty with its offset at the payload start. The
    // session-key field (52) is also empty, and its offset, set below at 56, is the message end.
    PutLe(m, 48, static_cast<std::uint32_t>(data), 4);
    PutLe(m, 60, 0x00008202, 4);
    m.insert(m.end(), domain.begin(), domain.end());
    m.insert(m.end(), user.begin(), user.end());
    if (m.size() < 232) {
        std::vector<std::uint8_t> lm = Respond(hashes.lm.data(), challenge);
        m.insert(m.end(), lm.begin(), lm.end());
    }
    if (m.size() < 232) {
        std::vector<std::uint8_t> nt = Respond(hashes.nt.data(), challenge);
        m.insert(m.end(), nt.begin(), nt.end());
    }
    PutLe(m, 56, static_cast<std::uint32_t>(m.size()), 2);
    return m;
}

class HttpProxyTestServer::Connection {
public:
    // config_ is a reference into the server, which must outlive the connection; that holds
    // because Stop() joins every connection thread first.
    Connection(HttpProxyTestServer& server, std::size_t index, int fd)
        : server_(server), config_(server.config_), index_(index), socket_(server.listener_, fd) {}
    // targetFd_ is owned here; Grant leaves it open for the relay, and only the destructor closes
    // it.
    ~Connection() {
        if (targetFd_ >= 0) {
            ::close(targetFd_);
        }
    }
    void Run();

private:
    using Io = LoopbackSocket::Io;

    bool ReadHead(std::string& head);
    // Sends within the `closeAfterBytes` budget; false once cut or failed.
    bool Send(const std::string& bytes);
    void Answer407(const std::string& authenticate);
    void Grant(const std::string& target);
    template <typename F>
    void Update(F&& change) {
        server_.records_.Update(index_, std::forward<F>(change));
    }
    void Problem(const std::string& what) {
        Update([&](HttpProxyRecord& r) { r.problems.push_back(what); });
    }

    HttpProxyTestServer& server_;
    const HttpProxyConfig& config_;
    const std::size_t index_;
    LoopbackSocket socket_;
    // The connection to the CONNECT target; -1 until Grant connects it.
    int targetFd_ = -1;
    std::string pending_;  // client bytes read past a request head
    // Bytes of the proxy's own answers sent so far on this connection, counted against
    // closeAfterBytes.
    std::size_t sent_ = 0;
    // Set only after a type-2 answer on this connection, because NTLM binds the handshake to one
    // connection.
    bool challenged_ = false;
    // When set, the request loop stops; Grant and any failed 407 send set it.
    bool done_ = false;
};

// One deadline covers the whole head, not each read. Bytes past the blank line stay in pending_
// for the next request or for the tunnel.
bool HttpProxyTestServer::Connection::ReadHead(std::string& head) {
    auto deadline = LoopbackSocket::After(config_.readTimeoutMs);
    char buf[4096];
    for (;;) {
        std::size_t end = pending_.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = pending_.substr(0, end + 4);
            pending_.erase(0, end + 4);
            return true;
        }
        std::size_t got = 0;
        if (pending_.size() > kMaxHead ||
            socket_.ReadSome(buf, sizeof buf, got, deadline) != Io::kOk) {
            return false;
        }
        pending_.append(buf, got);
    }
}

bool HttpProxyTestServer::Connection::Send(const std::string& bytes) {
    // The send is cut to what is left of closeAfterBytes. For example, a limit of 10 with 4
    // already sent lets 6 of a 20-byte answer go out, and then it returns false so the caller
    // stops.
    std::size_t allowed = bytes.size();
    bool cut = false;
    if (config_.closeAfterBytes) {
        std::size_t budget =
            *config_.closeAfterBytes > sent_ ? *config_.closeAfterBytes - sent_ : 0;
        if (budget < allowed) {
            allowed = budget;
            cut = true;
        }
    }
    // Bounded in time too, so that a client that stops reading cannot hold Stop() up.
    if (socket_.Send(bytes.data(), allowed, config_.readTimeoutMs) != Io::kOk) {
        return false;
    }
    sent_ += allowed;
    return !cut;
}

void HttpProxyTestServer::Connection::Answer407(const std::string& authenticate) {
    // Content-Length and keep-alive let the client skip the body and answer on the same
    // connection, which the NTLM exchange needs.
    std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\n" + authenticate +
                         config_.extra407Headers + "Content-Type: text/html\r\n" +
                         "Content-Length: " + std::to_string(config_.body407.size()) + "\r\n" +
                         "Proxy-Connection: keep-alive\r\n\r\n" + config_.body407;
    if (!Send(answer)) {
        done_ = true;
    }
}

void HttpProxyTestServer::Connection::Grant(const std::string& target) {
    // The host and port are split at the last colon; with no colon the port stays empty and the
    // lookup is left to fail.
    std::size_t colon = target.rfind(':');
    std::string host = colon == std::string::npos ? target : target.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : target.substr(colon + 1);
    auto mapped = config_.hosts.find(host);
    if (mapped != config_.hosts.end()) {
        host = mapped->second;
    }
    addrinfo hints{};
    // Only IPv4 is tried, and only the first address found.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0 && found != nullptr) {
        targetFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (targetFd_ >= 0 && ::connect(targetFd_, found->ai_addr, found->ai_addrlen) != 0) {
            ::close(targetFd_);
            targetFd_ = -1;
        }
        ::freeaddrinfo(found);
    }
    // After a Grant the request loop always ends, whether the target was reached or not.
    done_ = true;
    if (targetFd_ < 0) {
        Problem("target unreachable: " + target);
        Send("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (!Send("HTTP/1.1 200 Connection established\r\n\r\n")) {
        return;
    }
    Update([](HttpProxyRecord& r) { r.relayed = true; });
    // Client bytes already read past the CONNECT head belong to the tunnel, so they go to the
    // target before the relay starts.
    if (socket_.SendAll(targetFd_, pending_.data(), pending_.size(), config_.readTimeoutMs) ==
        Io::kOk) {
        socket_.Relay(targetFd_, config_.readTimeoutMs);
    }
}

void HttpProxyTestServer::Connection::Run() {
    // n numbers the requests on this connection and indexes `scripted`.
    for (std::size_t n = 0; !done_; ++n) {
        std::string head;
        if (!ReadHead(head)) {
            break;
        }
        Update([&](HttpProxyRecord& r) { r.requests.push_back(head); });
        if (config_.silent) {
            // Hold on, reading and dropping, until the client gives up.
            char buf[1024];
            std::size_t got = 0;
            while (socket_.ReadSome(buf, sizeof buf, got,
                                    LoopbackSocket::After(config_.readTimeoutMs)) == Io::kOk) {
            }
            break;
        }
        // A scripted answer replaces all other handling of that request, authentication included.
        if (n < config_.scripted.size() && config_.scripted[n]) {
            if (!Send(*config_.scripted[n]) || !config_.keepAfterScript) {
                break;
            }
            continue;
        }
        if (config_.endlessHeaders) {
            if (Send("HTTP/1.1 407 Proxy Authentication Required\r\n")) {
                std::string filler = "X-Filler: " + std::string(100, 'x') + "\r\n";
                auto end = Clock::now() + std::chrono::milliseconds(config_.readTimeoutMs);
                // Filler lines stop at readTimeoutMs, at Stop(), or when Send fails or hits
                // closeAfterBytes.
                while (!server_.listener_.Stopping() && Clock::now() < end && Send(filler)) {
                }
            }
            break;
        }

        // "CONNECT host:port HTTP/1.x"
        std::size_t sp1 = head.find(' ');
        std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
        // Anything that is not "CONNECT target HTTP/…" with two spaces gets a 400 and ends the
        // connection.
        if (head.compare(0, 8, "CONNECT ") != 0 || sp2 == std::string::npos) {
            Problem("not a CONNECT request");
            Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            break;
        }
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        Update([&](HttpProxyRecord& r) { r.target = target; });
        std::optional<std::string> auth = Header(head, "Proxy-Authorization");

        switch (config_.auth) {
            case HttpProxyConfig::Auth::kNone:
                Grant(target);
                break;
            case HttpProxyConfig::Auth::kBasic: {
                std::string login = config_.user + ":" + config_.password;
                std::string expected = "Basic " + TestBase64Encode(std::vector<std::uint8_t>(
                                                      login.begin(), login.end()));
                // The whole header must match exactly, including the "Basic " prefix and the
                // padding.
                if (auth && *auth == expected) {
                    Grant(target);
                } else {
                    if (auth) {
                        Problem("wrong Basic login: " + *auth);
                    }
                    Answer407("Proxy-Authenticate: Basic realm=\"qorview test\"\r\n");
                }
                break;
            }
            case HttpProxyConfig::Auth::kNtlm: {
                std::vector<std::uint8_t> message;
                if (!auth || auth->compare(0, 5, "NTLM ") != 0 ||
                    !TestBase64Decode(auth->substr(5), message) || message.size() < 12) {
                    if (auth) {
                        Problem("not an NTLM message: " + *auth);
                    }
                    Answer407("Proxy-Authenticate: NTLM\r\n");
                    break;
                }
                if (message[8] == 1) {
                    bool matched = message == ExpectedType1();
                    Update([&](HttpProxyRecord& r) { r.type1Matched = matched; });
                    if (!matched) {
                        Problem("type-1 message differs");
                        Answer407("Proxy-Authenticate: NTLM\r\n");
                        break;
                    }
                    challenged_ = true;
                    Answer407("Proxy-Authenticate: NTLM " +
                              TestBase64Encode(Type2(config_.challenge)) + "\r\n");
                } else if (message[8] == 3) {
                    // A type-3 message counts only after this connection sent a challenge, and
                    // only if it is byte for byte the computed one.
                    bool matched =
                        challenged_ &&
                        message == ExpectedType3(config_.user, config_.password, config_.challenge);
                    Update([&](HttpProxyRecord& r) {
                        r.type3Matched = matched;
                        r.lastType3 = message;
                    });
                    if (matched) {
                        Grant(target);
                    } else {
                        Problem(challenged_ ? "type-3 message differs"
                                            : "type-3 message on a connection without challenge");
                        // After a mismatch the client must start again with type 1.
                        challenged_ = false;
                        Answer407("Proxy-Authenticate: NTLM\r\n");
                    }
                } else {
                    Problem("unexpected NTLM message type");
                    Answer407("Proxy-Authenticate: NTLM\r\n");
                }
                break;
            }
        }
    }
    ::shutdown(socket_.Fd(), SHUT_WR);
    Update([](HttpProxyRecord& r) { r.ended = true; });
}

HttpProxyTestServer::HttpProxyTestServer(HttpProxyConfig config)
    : config_(std::move(config)), listener_("HttpProxyTestServer") {
    listener_.Start(
        [this](int fd, std::size_t index) -> std::function<void()> {
            records_.Add();
            // shared_ptr rather than unique_ptr, because the returned std::function needs a
            // copyable callable.
            auto connection = std::make_shared<Connection>(*this, index, fd);
            return [connection] { connection->Run(); };
        },
        [this](std::size_t index) {
            records_.Update(index, [](HttpProxyRecord& r) {
                r.problems.push_back("no thread");
                r.ended = true;
            });
        });
}

HttpProxyTestServer::~HttpProxyTestServer() {
    // Joins the threads before config_ and records_, which they use, are destroyed.
    Stop();
}

std::vector<HttpProxyRecord> HttpProxyTestServer::Records() const {
    return records_.Snapshot();
}

std::size_t HttpProxyTestServer::ConnectionCount() const {
    return records_.Count();
}

bool HttpProxyTestServer::WaitForEnded(std::size_t count, int timeoutMs) {
    return records_.WaitFor(count, timeoutMs, [](const HttpProxyRecord& r) { return r.ended; });
}

void HttpProxyTestServer::Stop() {
    listener_.Stop();
}

}  // namespace qvtest
