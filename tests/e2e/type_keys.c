/* Test helper: types into the top-level X window titled ARGV[1] (UTF-8) as a person at the keyboard would:
 * waits up to 20 s for the window to be shown, gives it the input focus, selects the whole text of its focused
 * field (Ctrl+A), types ARGV[2] (printable ASCII) and presses Return. The keys go through the XTEST extension,
 * so the program receives ordinary key events. Exits 1 when no such window is shown in time, 2 on bad use. */
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static int has_title(Display* d, Window w, const char* title) {
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0, same = 0;
    unsigned long count = 0, left = 0;
    unsigned char* value = NULL;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &count, &left, &value) == Success &&
        value && type == utf8) {
        same = strcmp((char*)value, title) == 0;
    } else {
        char* name = NULL;
        if (XFetchName(d, w, &name) && name) {
            same = strcmp(name, title) == 0;
            XFree(name);
        }
    }
    if (value) XFree(value);
    return same;
}

/* The viewable top-level window with that title, or None. */
static Window find_shown(Display* d, const char* title) {
    Window root = DefaultRootWindow(d), parent, *children = NULL, found = None;
    unsigned int n = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return None;
    for (unsigned int i = 0; i < n && found == None; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && has_title(d, children[i], title))
            found = children[i];
    }
    if (children) XFree(children);
    return found;
}

static void key(Display* d, KeySym sym, int shift) {
    KeyCode code = XKeysymToKeycode(d, sym);
    KeyCode shift_code = XKeysymToKeycode(d, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(d, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(d, shift_code, False, CurrentTime);
    XSync(d, False);
    pause_ms(15);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s TITLE TEXT\n", argv[0]);
        return 2;
    }
    for (const char* c = argv[2]; *c; ++c) {
        if (*c < 0x20 || *c > 0x7e) {
            fprintf(stderr, "type_keys: only printable ASCII can be typed\n");
            return 2;
        }
    }
    Display* d = XOpenDisplay(NULL);
    int event_base, error_base, major, minor;
    if (!d || !XTestQueryExtension(d, &event_base, &error_base, &major, &minor)) {
        fprintf(stderr, "type_keys: no display with the XTEST extension\n");
        return 2;
    }
    Window w = None;
    for (int i = 0; i < 200 && w == None; ++i) {
        w = find_shown(d, argv[1]);
        if (w == None) pause_ms(100);
    }
    if (w == None) {
        fprintf(stderr, "type_keys: no window titled %s is shown\n", argv[1]);
        XCloseDisplay(d);
        return 1;
    }
    /* No window manager gives the focus here: take it as one would, then let the toolkit see it. */
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
    pause_ms(300);

    KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    key(d, XK_a, 0);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    for (const char* c = argv[2]; *c; ++c) {
        const KeySym sym = (KeySym)(unsigned char)*c; /* printable ASCII keysyms are the characters' codes */
        const KeyCode code = XKeysymToKeycode(d, sym);
        if (!code) {
            fprintf(stderr, "type_keys: the keyboard map has no key for '%c'\n", *c);
            XCloseDisplay(d);
            return 2;
        }
        key(d, sym, XkbKeycodeToKeysym(d, code, 0, 0) != sym);
    }
    pause_ms(200);
    key(d, XK_Return, 0);
    XCloseDisplay(d);
    return 0;
}
