// The port-forward service's answer, read with no I/O: RetrievePortForward hands it the
// body it fetched; tests and fuzzers call it directly. Pure functions; any thread.
#pragma once

#include <string>

namespace relay {

// A host name or dotted address, nothing that could move into another part of a URL
// or proxy text ("/", "@", "?", "#", a scheme's "://") or break the remembered mode's
// colon-separated layout.
bool IsPlainHost(const std::string& host);

// The relay of an answer "host#port#x#y[#z#w][#]": exactly four or six fields. False,
// with the outputs untouched, for anything else, including a host or port the
// connector could not use.
bool ParseRelayAnswer(std::string text, std::string& host, int& port);

}  // namespace relay
