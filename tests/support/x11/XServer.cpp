/*
 * Starts Xvfb as a child process, learns its display number through the -displayfd pipe, and then
 * answers the tests' questions about that display from the X server itself. Each public query
 * opens its own Connection, which closes the display when it leaves scope, so no Xlib state
 * outlives a call. FindXWindow and FindXPopup retry through Poll, which reconnects every 100 ms
 * until a window turns up or time runs out. FindXWindow walks the window tree depth-first with
 * Search, matching on the title that TitleOf reads. Display() stays empty until Start succeeds,
 * and Stop empties it again.
 */
#include "tests/support/x11/XServer.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qvtest {

namespace {

// One connection to the display for the length of a call.
class Connection {
public:
    // XOpenDisplay gives null when the display cannot be reached; d_ then stays null, and every
    // caller checks get() before using it.
    explicit Connection(const std::string& display) : d_(XOpenDisplay(display.c_str())) {}
    ~Connection() {
        if (d_ != nullptr) {
            XCloseDisplay(d_);
        }
    }
    // Copying is deleted so that exactly one object closes a given display.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ::Display* get() const { return d_; }

private:
    ::Display* d_;
};

// Prefers the UTF-8 _NET_WM_NAME property and falls back to WM_NAME through XFetchName when that
// property is missing, of another type or empty; both missing gives "".
std::string TitleOf(::Display* d, ::Window w) {
    Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // The length argument counts 32-bit units, so up to 4 MiB of title is read in one request.
    if (XGetWindowProperty(d, w, netName, 0, 1 << 20, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && type == utf8) {
        // Copied by the returned item count rather than up to a terminator, so embedded bytes are
        // kept as they are.
        title.assign(reinterpret_cast<char*>(data), count);
    }
    // Any buffer the call handed back is released here, whichever branch was taken above.
    if (data != nullptr) {
        XFree(data);
    }
    if (title.empty()) {
        char* name = nullptr;
        // XFetchName reports success only when WM_NAME is set, and its string must be released
        // with XFree.
        if (XFetchName(d, w, &name) && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

// Depth-first over the tree below root; Qt's top-level windows sit right under it without
// a window manager, one level lower with one.
::Window Search(::Display* d, ::Window w, const std::string& part, int depth) {
    // A window matches only when it is viewable and its title contains part; an empty part
    // therefore matches the first viewable window visited.
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable &&
        TitleOf(d, w).find(part) != std::string::npos) {
        return w;
    }
    // depth counts the levels still allowed below w; at zero the window itself is checked but its
    // children are not.
    if (depth == 0) {
        return 0;
    }
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    ::Window found = 0;
    // XQueryTree lists children bottom-most first in stacking order, so among several matches the
    // lowest stacked one that is reached first wins.
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == 0; ++i) {
            found = Search(d, children[i], part, depth - 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Polls `find` on a fresh connection every 100 ms until it returns a window or time is up.
template <typename Find>
::Window Poll(const std::string& display, int timeoutMs, Find find) {
    // The deadline is checked only after a try, so find runs at least once even when timeoutMs is
    // zero.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // While Xvfb is not accepting connections yet, the round just sleeps and tries again.
        Connection c(display);
        if (c.get() != nullptr) {
            ::Window w = find(c.get());
            if (w != 0) {
                return w;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return 0;
}

::Window FirstPopup(::Display* d) {
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    ::Window found = 0;
    // Only direct children of the root are looked at; override-redirect windows are not reparented
    // by a window manager, so they stay at this level.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && found == 0; ++i) {
            XWindowAttributes attrs;
            if (XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable &&
                attrs.override_redirect) {
                found = children[i];
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

}  // namespace

bool XServer::Start(int width, int height, int timeoutMs) {
    // An empty path means no Xvfb was found, and Start fails before creating the pipe.
    const std::string xvfb = FindProgram({"/usr/bin/Xvfb"});
    if (xvfb.empty()) {
        return false;
    }
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    // For example, 1280 and 1024 give "1280x1024x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // The write end is inherited as descriptor fds[1]; Xvfb writes the display number there.
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // -noreset keeps the server running when its last client disconnects, which matters because
    // every query here connects and disconnects.
    const bool spawned = process_.Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         screen, "-nolisten", "tcp", "-noreset"},
                                        "/dev/null");
    ::close(fds[1]);
    // Digits accumulate one byte at a time; for example, the bytes '9', '9', '\n' give "99" and
    // the display ":99".
    std::string number;
    if (spawned) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        char c;
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fds[0], POLLIN, 0};
            // Each poll waits at most 100 ms, so the deadline is checked again even when Xvfb
            // writes nothing.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            // With the parent's write end closed, Xvfb exiting before it writes makes read return
            // 0 and ends the wait; a newline ends the number.
            if (::read(fds[0], &c, 1) != 1 || c == '\n') {
                break;
            }
            number += c;
        }
    }
    ::close(fds[0]);
    // No digits means Xvfb failed or was too slow, so the child is stopped rather than left
    // running.
    if (number.empty()) {
        process_.Stop(1000);
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XServer::Stop() {
    // Also reached from the destructor, so a server that was never started or was already stopped
    // passes through here as well.
    process_.Stop(2000);
    display_.clear();
}

unsigned long FindXWindow(const std::string& display, const std::string& titlePart, int timeoutMs) {
    // With depth 3, Search checks the root and three levels beneath it, enough for a client window
    // nested inside a window manager's frame.
    return Poll(display, timeoutMs,
                [&](::Display* d) { return Search(d, DefaultRootWindow(d), titlePart, 3); });
}

unsigned long FindXPopup(const std::string& display, int timeoutMs) {
    return Poll(display, timeoutMs, FirstPopup);
}

bool XWindowManagerRunning(const std::string& display) {
    Connection c(display);
    if (c.get() == nullptr) {
        return false;
    }
    Atom check = XInternAtom(c.get(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // Only the presence of one WINDOW-typed value on the root is checked; the window it names is
    // not looked at.
    const bool found =
        XGetWindowProperty(c.get(), DefaultRootWindow(c.get()), check, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1;
    if (data != nullptr) {
        XFree(data);
    }
    return found;
}

std::string XWindowTitle(const std::string& display, unsigned long window) {
    Connection c(display);
    // An unreachable display yields "", just as a window without a title does.
    return c.get() != nullptr ? TitleOf(c.get(), window) : std::string();
}

bool XWindowOrigin(const std::string& display, unsigned long window, int& x, int& y) {
    Connection c(display);
    ::Window child;
    // The window's (0,0) translated into root coordinates is its top-left corner on the screen.
    return c.get() != nullptr &&
           XTranslateCoordinates(c.get(), window, DefaultRootWindow(c.get()), 0, 0, &x, &y, &child);
}

bool GrabXWindow(const std::string& display, unsigned long window, XImageGrab& grab) {
    Connection c(display);
    if (c.get() == nullptr) {
        return false;
    }
    XWindowAttributes attrs;
    // Windows of zero or negative size are rejected before any image is requested.
    if (!XGetWindowAttributes(c.get(), window, &attrs) || attrs.width <= 0 || attrs.height <= 0) {
        return false;
    }
    // Through the root window, so that children painted by other clients are included.
    ::Window child;
    int x = 0, y = 0;
    XTranslateCoordinates(c.get(), window, DefaultRootWindow(c.get()), 0, 0, &x, &y, &child);
    // Reading the root at the window's position returns whatever the screen shows there, including
    // any window stacked above it at that spot.
    XImage* image = XGetImage(c.get(), DefaultRootWindow(c.get()), x, y, attrs.width, attrs.height,
                              AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    grab.width = attrs.width;
    grab.height = attrs.height;
    // The multiplication is done in size_t so that large sizes do not overflow int.
    grab.pixels.resize(static_cast<std::size_t>(grab.width) * grab.height);
    for (int row = 0; row < grab.height; ++row) {
        for (int col = 0; col < grab.width; ++col) {
            // Masking keeps the low 24 bits; for example, 0xFF336699 becomes 0x336699.
            grab.pixels[static_cast<std::size_t>(row) * grab.width + col] =
                static_cast<std::uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu;
        }
    }
    // XDestroyImage frees both the image structure and its pixel data.
    XDestroyImage(image);
    return true;
}

}  // namespace qvtest
