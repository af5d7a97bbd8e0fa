/* Prints the title an X11 window shows: its _NET_WM_NAME (UTF-8), which window
 * managers prefer, else its WM_NAME. Exits 1 when the window has neither. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>

/* Exit codes: 2 for wrong usage, 1 when the display cannot be opened or the window has no title,
   and 0 when a title was printed. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: window_title WINDOW-ID\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_title: cannot open the display\n");
        return 1;
    }
    /* Base 0 accepts the id in decimal or in hex with 0x; text that cannot be parsed gives 0. */
    Window window = (Window)strtoul(argv[1], NULL, 0);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* text = NULL;
    int found = 0;
    /* Asks for at most 4096 32-bit units of UTF8_STRING data. Requiring format 8 means the data is
       bytes, so count is a byte count. */
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096,
                           False, XInternAtom(display, "UTF8_STRING", False), &type, &format,
                           &count, &after, &text) == Success &&
        text && format == 8) {
        fwrite(text, 1, count, stdout);
        found = 1;
    }
    /* The buffer is freed whenever one was returned, whether it was printed or not. */
    if (text) XFree(text);
    if (!found) {
        XTextProperty name;
        if (XGetWMName(display, window, &name) && name.value) {
            /* WM_NAME is written as its raw bytes, with no conversion to the locale's encoding. */
            fwrite(name.value, 1, name.nitems, stdout);
            XFree(name.value);
            found = 1;
        }
    }
    /* The newline is printed even when no title was found. */
    fputc('\n', stdout);
    XCloseDisplay(display);
    return found ? 0 : 1;
}
