// What a session needs of the application that owns it: the process-wide options,
// the connection strategy and the list of live sessions. The application implements
// it; keeping it here lets the session build without the application above it.
//
// Threads: RegisterConnection and Connector run on the GUI thread; DeregisterConnection
// runs on whichever thread destroys a session, under the host's own client-list lock.
#pragma once

#include <memory>

#include "rfb/SessionView.h"

class ClientConnection;
class SocketConnector;
class ViewerOptions;

class SessionHost {
public:
    virtual ~SessionHost() = default;
    virtual ViewerOptions& Options() = 0;
    virtual void RegisterConnection(ClientConnection* session) = 0;
    virtual void DeregisterConnection(ClientConnection* session) = 0;
    // The strategy a session asks for its connected socket; it outlives every session
    // of the host (null: there is none, and a session without a socket fails to start).
    virtual SocketConnector* Connector() { return nullptr; }
    // The windows of a new session (null: the session runs without windows).
    virtual std::unique_ptr<SessionView> CreateView(ClientConnection& session) {
        (void)session;
        return nullptr;
    }
};
