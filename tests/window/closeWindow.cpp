// closeWindow DISPLAY TITLE: asks the top-level window of that title to close, as a window
// manager does (a WM_DELETE_WINDOW client message). Exit 0 when sent, 1 when there is no such
// window, 2 on wrong arguments or no display.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>

namespace {

bool hasTitle(Display* display, Window window, const char* title) {
    char* name = nullptr;
    if (!XFetchName(display, window, &name) || name == nullptr) return false;
    const bool same = std::strcmp(name, title) == 0;
    XFree(name);
    return same;
}

// Without a window manager the program's window is a child of the root; with one it may sit
// deeper in a frame, so the search goes down the whole tree.
Window findWindow(Display* display, Window parent, const char* title) {
    if (hasTitle(display, parent, title)) return parent;
    Window root = 0, ignored = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
        found = findWindow(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

void sendDeleteRequest(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("Usage: closeWindow DISPLAY TITLE\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(argv[1]);
    if (display == nullptr) {
        std::fprintf(stderr, "closeWindow: cannot open display %s\n", argv[1]);
        return 2;
    }
    const Window window = findWindow(display, DefaultRootWindow(display), argv[2]);
    if (window != 0) sendDeleteRequest(display, window);
    XCloseDisplay(display);
    return window != 0 ? 0 : 1;
}
