// How session failures travel: every failure of the viewer side is thrown as one of
// these and caught in two places only, the application's start of a session and the
// session's reader thread. They show nothing to the user; the reason is already in
// the log where the failure was found.
#pragma once

#include <string>

class Exception {
public:
    explicit Exception(const char* info) : message(info != nullptr ? info : "") {}
    explicit Exception(const std::string& info) : message(info) {}
    virtual ~Exception() = default;
    virtual void Report() {}
    const char* Message() const { return message.c_str(); }

private:
    std::string message;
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
