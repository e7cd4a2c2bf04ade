// The record of a tunnel failure: what failed (kind, cause, step), the socket error the
// tunnel socket reports for it, and its explanation. HTTPTunneler keeps one per calling
// thread.
//
// Threads: a record is read and written by the thread it belongs to, under the
// tunneler's error lock while it is looked up.
#pragma once

#include <string>

class TunnelerError {
public:
    TunnelerError(int kind, int code, const std::string& step, const std::string& text);
    virtual ~TunnelerError();

    // The explanation: the text given at creation, else composed from kind, code and
    // step on first request (at most 1,023 characters).
    const std::string& Text();

    int kind;
    int code;
    int sockError;
    std::string step;

private:
    std::string text;
};
