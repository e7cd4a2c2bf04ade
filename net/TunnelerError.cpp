/*
 * Builds tunnel error records and turns a numeric kind and code into readable text on demand. Any
 * text given at construction is cut to kMaxErrorText. When no text was given, Text composes one
 * from step, kind and code the first time it is asked, then keeps it in the same field.
 */
#include "net/TunnelerError.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kMaxErrorText = 1023;

// The two overloads cover both forms of strerror_r: the XSI form returns int and fills the buffer,
// while the GNU form returns a string pointer. Overload resolution picks whichever form the C
// library declares.
[[maybe_unused]] std::string ErrnoText(int r, const char* buffer) {
    return r == 0 ? std::string(buffer) : std::string("Unknown error");
}
[[maybe_unused]] std::string ErrnoText(const char* r, const char*) {
    return r != nullptr ? std::string(r) : std::string("Unknown error");
}

std::string SystemErrorText(int number) {
    char buffer[256] = {0};
    return ErrnoText(strerror_r(number, buffer, sizeof buffer), buffer);
}

}  // namespace

TunnelerError::TunnelerError(int kind, int code, const std::string& step, const std::string& text)
    : kind(kind), code(code), sockError(kind == 0 ? code : 0), step(step), text(text) {
    if (this->text.size() > kMaxErrorText) {
        this->text.resize(kMaxErrorText);
    }
}

TunnelerError::~TunnelerError() = default;

const std::string& TunnelerError::Text() {
    if (!text.empty()) {
        return text;
    }
    char buffer[kMaxErrorText + 1];
    const char* s = step.c_str();
    if (kind == 1) {
        std::snprintf(buffer, sizeof buffer, "%s: HTTP API Error %d:%d", s, 1, code);
    } else if (kind == 3) {
        // For example, kind 3 with code 404 and step "Open" gives "Open: HTTP Error code 404".
        std::snprintf(buffer, sizeof buffer, "%s: HTTP Error code %d", s, code);
    } else if (kind == 4 && code >= -115 && code <= -100) {
        // Codes -115 to -100 are negated to 100 to 115 and described by the system's error text.
        std::snprintf(buffer, sizeof buffer, "%s: %s", s, SystemErrorText(-code).c_str());
    } else if (kind == 4 && (code == -513 || code == -503)) {
        std::snprintf(buffer, sizeof buffer, "%s: SID errato", s);
    } else if (kind == 4 && code == -31) {
        std::snprintf(buffer, sizeof buffer, "%s: Impossibile collegarsi con l'endpoint", s);
    } else if (kind == 4) {
        std::snprintf(buffer, sizeof buffer, "%s: Errore %d:%d", s, 4, code);
    } else {
        std::snprintf(buffer, sizeof buffer, "%s: Error %d:%d", s, kind, code);
    }
    text = buffer;
    return text;
}
