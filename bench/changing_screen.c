// Changes the whole picture on the display in DISPLAY: each step moves what the root window
// shows one pixel to the left, a change of every pixel for a capture, cheap for the server.
// With a rate, steps that many times a second until killed; without, one step for every line
// read on standard input, answered with a line once the server has made it.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <xcb/xcb.h>

static void Step(xcb_connection_t* c, xcb_screen_t* screen, xcb_gcontext_t gc) {
    xcb_copy_area(c, screen->root, screen->root, gc, 1, 0, 0, 0, screen->width_in_pixels - 1,
                  screen->height_in_pixels);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
}

int main(int argc, char* argv[]) {
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "changing_screen: can not connect\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(c, gc, screen->root, XCB_GC_SUBWINDOW_MODE, values);
    if (argc > 1) {
        const long nanoseconds = 1000000000L / atol(argv[1]);
        for (;;) {
            Step(c, screen, gc);
            struct timespec pause = {0, nanoseconds};
            nanosleep(&pause, NULL);
        }
    }
    char line[64];
    while (fgets(line, sizeof line, stdin) != NULL) {
        Step(c, screen, gc);
        printf("done\n");
        fflush(stdout);
    }
    xcb_disconnect(c);
    return 0;
}
