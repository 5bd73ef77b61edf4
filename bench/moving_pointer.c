/* Moves a virtual pointer of the compositor in WAYLAND_DISPLAY round a circle RATE times a
 * second (60 unless given), until killed: a screen that changes by its cursor alone, for the
 * Wayland stream's figures.
 *
 *   WAYLAND_DISPLAY=... build/bench/moving_pointer [RATE] */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* manager;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

int main(int argc, char** argv) {
    const double rate = argc > 1 ? atof(argv[1]) : 60;
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL || rate <= 0) {
        fprintf(stderr, "moving_pointer: no compositor, or no rate\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (manager == NULL) {
        fprintf(stderr, "moving_pointer: the compositor offers no virtual pointers\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer =
        zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
    const long pause = (long)(1e9 / rate);
    for (unsigned step = 0;; step++) {
        const double angle = step * 0.05;
        zwlr_virtual_pointer_v1_motion_absolute(pointer, 0, (uint32_t)(500 + 300 * cos(angle)),
                                                (uint32_t)(500 + 300 * sin(angle)), 1000, 1000);
        zwlr_virtual_pointer_v1_frame(pointer);
        if (wl_display_roundtrip(display) < 0)
            return 1;
        const struct timespec wait = {pause / 1000000000L, pause % 1000000000L};
        nanosleep(&wait, NULL);
    }
}
