// The worst case for a capture read in pieces: the whole root filled with one colour, then
// another, as fast as the server takes it, for a number of seconds. A capture that holds two
// colours was torn between two of its pieces (capture_modes -t says which did).
//
//   flicker [SECONDS]

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <xcb/xcb.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 5;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "flicker: can not connect\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, NULL);
    const xcb_rectangle_t all = {0, 0, screen->width_in_pixels, screen->height_in_pixels};
    const uint32_t colours[2] = {0x00ff0000, 0x000000ff};
    double end = Now() + seconds;
    long fills = 0;
    while (Now() < end) {
        uint32_t colour = colours[fills++ % 2];
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &all);
        // One round trip a fill, so fills never queue up ahead of the captures.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
    }
    printf("%ld fills\n", fills);
    xcb_disconnect(c);
    return 0;
}
