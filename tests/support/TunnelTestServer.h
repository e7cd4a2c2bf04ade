// A loopback HTTP tunnel server for tests: the server side of the tunnel protocol
// (open with and without endpoint, send, long-polled recv with the -508 expiry,
// close; statuses -513, -503, -31; sequence numbers; token check), relaying each
// session to a TCP endpoint. It runs on HttpTestServer, so it also works behind real
// HTTP proxies (tinyproxy, squid) that forward its requests.
//
// What it answers (every answer is HTTP 200 with "Key=value\n" lines, except that a
// request whose token fails IsValidTunnelToken gets HTTP 400, an unknown verb 404 and a
// method other than POST 405):
//   open   "Status=0\nSid=..\nClientMsgSeq=N\nServerMsgSeq=M\nTimeout=S\n"; the endpoint
//          cannot be reached: "Status=-31\n"; more than 64 live sessions: "Status=-500\n".
//   send   the payload (body after "msg=") goes to the endpoint once: a cseq equal to the
//          expected one is relayed; an older one (a repeated request) is acknowledged but
//          not relayed again; a newer one (a gap: data was lost) gets "Status=-512\n".
//          Answer "Status=0\nClientMsgSeq=<next expected>\n"; the endpoint gone: "-31".
//   recv   long poll: data → "Status=0\nServerMsgSeq=<next>\nMessaggio=\n<bytes>" (at most
//          buflen bytes; the byte after the marker is a separator); the poll time ran out →
//          "Status=-508\nMessaggio=\n"; the endpoint closed and everything delivered →
//          "Status=0\nMessaggio=\n" (no payload: the client takes it as a reset). A recv
//          that repeats the previous sseq (its answer was lost) gets the previous payload
//          again; any other sseq gets -512. Every recv answer carries the marker, failures
//          too, because the client reads the lines before it only.
//   close  "Status=0\n"; unknown Sid "Status=-503\n". send/recv with an unknown Sid:
//          Status -513.
// Bounds: request records, session count, bytes a recv hands out (1 MiB), endpoint
// connects (3 s) and relay writes (5 s) are all limited; Stop() and ForgetSessions() wake
// every long poll at once.
//
// Threads: its HTTP connections run on their own threads; every public member may be
// called from any thread. One mutex guards the sessions, the scripted answers and the
// records; each session serialises its own sends and its own recvs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

class TunnelTestServer {
public:
    TunnelTestServer();
    ~TunnelTestServer();
    std::uint16_t Port() const;

    // Where an open without endpoint relays to (an open with one uses its endpoint).
    void SetDefaultEndpoint(const std::string& host, int port);
    // An endpoint named `name` is reached at `address`: a name only this server's
    // configuration knows, so that only the tunnel reaches it.
    void MapHost(const std::string& name, const std::string& address);
    // A recv that waits this long without data answers Status -508 (default 2000 ms).
    void SetPollTimeoutMs(int ms);
    // "Timeout=" of the open answer, in seconds (default 30).
    void SetSessionTimeoutSeconds(int seconds);
    // The sequence numbers that the open answer hands out (default 1 and 1), so that a
    // client that does not echo them is noticed.
    void SetInitialSequence(int clientSeq, int serverSeq);
    // From now on every request is recorded and then held without an answer until
    // Stop() (a server that has gone silent, so the client runs into its time-outs).
    void SetSilent(bool silent);
    // Every session is closed and forgotten: later requests with their Sid get
    // -513 (send, recv) or -503 (close).
    void ForgetSessions();
    // The next answer to a request of this verb ("open", "send", "recv", "close") is
    // `body` as it is (status 200), or, with httpStatus not 200, that HTTP status.
    void ScriptNextAnswer(const std::string& verb, const std::string& body, int httpStatus = 200);
    // Wakes every long poll and stops serving. Idempotent; the destructor calls it.
    void Stop();

    struct Request {
        std::string verb;
        std::string target;  // path and query as received
        std::string token;
        std::size_t bodySize = 0;  // payload bytes of a send
        bool tokenValid = false;
    };
    std::vector<Request> Requests() const;
    int SessionsOpened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace qvtest
