// What a session needs of the application that owns it: the process-wide options
// and the list of live sessions. The application implements it; keeping it here
// lets the session build without the application above it.
//
// Threads: RegisterConnection runs on the GUI thread; DeregisterConnection runs on
// whichever thread destroys a session, under the host's own client-list lock.
#pragma once

#include <memory>

#include "rfb/SessionView.h"

class ClientConnection;
class ViewerOptions;

class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual ViewerOptions& Options() = 0;
    virtual void RegisterConnection(ClientConnection* session) = 0;
    virtual void DeregisterConnection(ClientConnection* session) = 0;
    // The windows of a new session (null: the session runs without windows).
    virtual std::unique_ptr<SessionView> CreateView(ClientConnection& session) {
        (void)session;
        return nullptr;
    }
};
