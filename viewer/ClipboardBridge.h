// The clipboard exchange of one session: the drawing window's place in the desktop's
// clipboard-viewer chain, local text going to the server (without carriage returns,
// never the text that was there before the session, never our own echo) and the
// server's text going onto the desktop's clipboard (with CR LF line ends).
//
// Threads: SetLocal runs on the reader thread, the rest on the GUI thread; lock keeps
// the two directions apart. Lifetime: a member of its ViewerWindows.
#pragma once

#include <mutex>
#include <string>

#include "platform/Window.h"

class ClientConnection;
class ViewerWindows;

class ClipboardBridge {
public:
    ClipboardBridge(ClientConnection& session, ViewerWindows& windows);
    ClipboardBridge(const ClipboardBridge&) = delete;
    ClipboardBridge& operator=(const ClipboardBridge&) = delete;

    // The drawing window joins the chain; the one notification that brings is not the
    // user's copy.
    void Join(platform::Window drawing);
    // The drawing window leaves the chain (its frame is being destroyed).
    void Leave(platform::Window drawing);

    // WM_DRAWCLIPBOARD: the local clipboard changed.
    void OnLocalChange(platform::Window drawing);
    // WM_CHANGECBCHAIN: a window leaves the chain.
    void OnChainChange(platform::WParam leaving, platform::LParam following);

    // Any thread: puts the server's text on the local clipboard. Throws a
    // WarningException when the clipboard cannot be had.
    void SetLocal(platform::Window drawing, const std::string& serverText);

    platform::Window NextViewer() const { return nextViewer; }

private:
    ClientConnection& session;
    ViewerWindows& windows;
    platform::Window nextViewer = platform::kNoWindow;
    bool initialSeen = false;
    std::mutex lock;
};
