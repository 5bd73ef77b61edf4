// What a desktop's other clients feel: one GetInputFocus round trip after another on a
// connection of its own, for a number of seconds, then the median, 99th percentile and longest
// round trip in milliseconds and the count, on one line:
//
//   round_trip [SECONDS]     p50 p99 max count
//
// Each request waits behind whatever the server is busy with, a grab held by another client
// included, so the figures are the waits a window manager or a typing user would see.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <xcb/xcb.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int Ascending(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "round_trip: can not connect\n");
        return 1;
    }
    size_t capacity = 1 << 16, count = 0;
    double* times = malloc(capacity * sizeof *times);
    double end = Now() + seconds * 1e3;
    // A pause between round trips keeps the probe itself from loading the server.
    const struct timespec pause = {0, 1000000};
    while (times != NULL && Now() < end) {
        double start = Now();
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
        if (xcb_connection_has_error(c)) {
            fprintf(stderr, "round_trip: connection lost\n");
            return 1;
        }
        if (count == capacity) {
            capacity *= 2;
            times = realloc(times, capacity * sizeof *times);
            if (times == NULL)
                break;
        }
        times[count++] = Now() - start;
        nanosleep(&pause, NULL);
    }
    if (times == NULL || count == 0) {
        fprintf(stderr, "round_trip: no round trips\n");
        return 1;
    }
    qsort(times, count, sizeof *times, Ascending);
    printf("%.2f %.2f %.2f %zu\n", times[count / 2], times[(count * 99) / 100], times[count - 1],
           count);
    xcb_disconnect(c);
    return 0;
}
