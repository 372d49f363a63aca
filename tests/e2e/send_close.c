/* Test helper: asks the top-level X window titled ARGV[1] (UTF-8) to close, as a window manager's close button does
 * (a WM_DELETE_WINDOW client message). The title is read as UTF-8 (_NET_WM_NAME), else as WM_NAME. Exits 1 when no
 * such window is found. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s TITLE\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "send_close: no display\n");
        return 2;
    }
    Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Window root = DefaultRootWindow(d), parent, *children = NULL;
    unsigned int n = 0;
    int sent = 0;
    XQueryTree(d, root, &root, &parent, &children, &n);
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (unsigned int i = 0; i < n && !sent; ++i) {
        char* name = NULL;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* value = NULL;
        if (XGetWindowProperty(d, children[i], net_name, 0, 1024, False, utf8, &type, &format, &count, &left, &value) ==
                Success && value && type == utf8) {
            name = (char*)value;
        } else {
            if (value) XFree(value);
            if (!XFetchName(d, children[i], &name)) name = NULL;
        }
        if (name && strcmp(name, argv[1]) == 0) {
            XEvent ev;
            memset(&ev, 0, sizeof ev);
            ev.xclient.type = ClientMessage;
            ev.xclient.window = children[i];
            ev.xclient.message_type = protocols;
            ev.xclient.format = 32;
            ev.xclient.data.l[0] = (long)del;
            ev.xclient.data.l[1] = CurrentTime;
            XSendEvent(d, children[i], False, NoEventMask, &ev);
            sent = 1;
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    XSync(d, False);
    XCloseDisplay(d);
    if (!sent) fprintf(stderr, "send_close: no window titled %s\n", argv[1]);
    return sent ? 0 : 1;
}
