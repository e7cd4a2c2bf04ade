// How session failures travel: every failure of the viewer side is thrown as one of
// these and caught in two places only, the application's start of a session and the
// session's reader thread. They show nothing to the user; the reason is already in
// the log where the failure was found.
//
// Like every error the program throws (the reader's and the decoders' DataError among
// them), they derive from std::exception, so the reader thread ends on one family and
// nothing escapes it.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const char* info) : std::runtime_error(info != nullptr ? info : "") {}
    explicit Exception(const std::string& info) : std::runtime_error(info) {}
    virtual void Report() {}
    const char* Message() const { return what(); }
};

// An internal or resource error.
class ErrorException : public Exception {
public:
    using Exception::Exception;
};

// A protocol or network failure that ends the connection.
class WarningException : public Exception {
public:
    using Exception::Exception;
};

// The viewer closed the connection itself; nothing to report.
class QuietException : public Exception {
public:
    using Exception::Exception;
};

// Authentication failed; the application retries with a fresh session.
class AuthException : public WarningException {
public:
    using WarningException::WarningException;
};
