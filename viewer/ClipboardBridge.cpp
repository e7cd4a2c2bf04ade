#include "viewer/ClipboardBridge.h"

#include <algorithm>

#include "log/ViewerLog.h"
#include "rfb/ClientConnection.h"
#include "rfb/Exceptions.h"
#include "rfb/ViewerOptions.h"
#include "viewer/ViewerWindows.h"

using platform::Window;

ClipboardBridge::ClipboardBridge(ClientConnection& owner, ViewerWindows& view)
    : session(owner), windows(view) {}

void ClipboardBridge::Join(Window drawing) {
    initialSeen = false;
    nextViewer = platform::SetClipboardViewer(drawing);
}

void ClipboardBridge::Leave(Window drawing) {
    if (drawing != platform::kNoWindow) {
        platform::ChangeClipboardChain(drawing, nextViewer);
    }
    nextViewer = platform::kNoWindow;
}

void ClipboardBridge::OnLocalChange(Window drawing) {
    ViewerLog& log = TheViewerLog();
    log.Print(2, "Clipboard changed\n");
    if (platform::GetClipboardOwner() == drawing) {
        // SetLocal emptied it, which made us the owner: no echo to the server.
        log.Print(2, "We changed it - ignore!\n");
    } else if (!initialSeen) {
        // Joining the chain brings one notification: what was on the clipboard before
        // the session is not the user's to send.
        log.Print(2, "Don't send initial clipboard!\n");
        initialSeen = true;
    } else if (!session.Options().disableClipboard) {
        std::lock_guard<std::mutex> guard(lock);
        if (platform::OpenClipboard(drawing)) {
            std::string text;
            const bool haveText = platform::GetClipboardData(text);
            platform::CloseClipboard();
            if (haveText) {
                text = text.substr(0, text.find('\0'));
                text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
                try {
                    session.SendClientCutText(text);
                } catch (Exception& e) {
                    windows.CloseAfterFailure("sending clipboard text", e);
                }
            }
        }
    }
    if (nextViewer != platform::kNoWindow) {
        platform::SendMessage(nextViewer, platform::WM_DRAWCLIPBOARD, 0, 0);
    }
}

void ClipboardBridge::OnChainChange(platform::WParam leaving, platform::LParam following) {
    if (static_cast<Window>(leaving) == nextViewer) {
        nextViewer = static_cast<Window>(following);
    } else if (nextViewer != platform::kNoWindow) {
        platform::SendMessage(nextViewer, platform::WM_CHANGECBCHAIN, leaving, following);
    }
}

void ClipboardBridge::SetLocal(Window drawing, const std::string& serverText) {
    if (session.Options().disableClipboard) {
        return;
    }
    // The server's line ends are LF; the desktop's are CR LF. A CR LF already there
    // becomes CR CR LF, as the text is taken as it comes.
    std::string text;
    const std::size_t end = std::min(serverText.find('\0'), serverText.size());
    text.reserve(end + end / 8 + 1);
    for (std::size_t i = 0; i < end; ++i) {
        if (serverText[i] == '\n') {
            text.push_back('\r');
        }
        text.push_back(serverText[i]);
    }
    std::lock_guard<std::mutex> guard(lock);
    if (!platform::OpenClipboard(drawing)) {
        throw WarningException("Failed to open clipboard\n");
    }
    if (!platform::EmptyClipboard()) {
        // Closing first, so a failure never leaves the clipboard open to us.
        platform::CloseClipboard();
        throw WarningException("Failed to empty clipboard\n");
    }
    platform::SetClipboardText(text);
    if (!platform::CloseClipboard()) {
        throw WarningException("Failed to close clipboard\n");
    }
}
