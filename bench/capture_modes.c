// Ways of reading the whole root window, one capture a process, to weigh them against each
// other as whole processes (hyperfine) and under load (bench/load). Each fills frame memory
// as the program's capture does (32-bit rows in transparent huge pages) and writes nothing
// unless told to: -v prints the capture's time to standard error, -o writes the raw frame, -t
// prints "torn" when the rows of a screen of one colour (bench/flicker) are not all alike.
//
//   capture_modes one                 one GetImage of the whole root
//   capture_modes strips W [grab]     64 KiB strips, at most W in flight (0: all at once),
//                                     inside a server grab when "grab" follows
//   capture_modes shm [huge|plain|populate]
//                                     MIT-SHM 1.2: one ShmGetImage into a memfd passed to the
//                                     server, in reserved huge pages (MFD_HUGETLB) or not
//                                     ("populate": small pages all made before the request);
//                                     "huge" fails when none are reserved; with N and W after
//                                     it, in N pieces of rows, at most W in flight
//
// Only 32-bit roots, as Xvfb -screen 0 WxHx24 gives.

#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#define HUGE_PAGE ((size_t)2 << 20)
#define STRIP_BYTES (64 << 10)

static int Fail(const char* what) {
    fprintf(stderr, "capture_modes: %s\n", what);
    return 1;
}

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static uint8_t* FrameMemory(size_t bytes) {
    size_t whole = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    uint8_t* frame = aligned_alloc(HUGE_PAGE, whole);
    if (frame != NULL)
        madvise(frame, bytes / HUGE_PAGE * HUGE_PAGE, MADV_HUGEPAGE);
    return frame;
}

static uint8_t* CaptureOne(xcb_connection_t* c, xcb_window_t root, int width, int height) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, width, height, ~0u), NULL);
    if (image == NULL)
        return NULL;
    uint8_t* frame = FrameMemory((size_t)width * height * 4);
    if (frame != NULL)
        memcpy(frame, xcb_get_image_data(image), (size_t)width * height * 4);
    free(image);
    return frame;
}

static uint8_t* CaptureStrips(xcb_connection_t* c, xcb_window_t root, int width, int height,
                              int window, int grab) {
    int rowsPerStrip = STRIP_BYTES / (width * 4);
    if (rowsPerStrip < 1)
        rowsPerStrip = 1;
    int count = (height + rowsPerStrip - 1) / rowsPerStrip;
    if (window <= 0 || window > count)
        window = count;
    xcb_get_image_cookie_t* cookies = malloc(sizeof *cookies * (size_t)count);
    uint8_t* frame = FrameMemory((size_t)width * height * 4);
    if (cookies == NULL || frame == NULL)
        return NULL;
    if (grab)
        xcb_grab_server(c);
    int sent = 0;
    for (; sent < window; sent++)
        cookies[sent] = xcb_get_image(
            c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, (int16_t)(sent * rowsPerStrip), width,
            sent == count - 1 ? height - sent * rowsPerStrip : rowsPerStrip, ~0u);
    for (int taken = 0; taken < count; taken++) {
        if (sent < count) {
            int top = sent * rowsPerStrip;
            int rows = height - top < rowsPerStrip ? height - top : rowsPerStrip;
            cookies[sent++] = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, (int16_t)top,
                                            width, rows, ~0u);
            if (grab && sent == count)
                xcb_ungrab_server(c);
        } else if (grab && taken == 0) {
            xcb_ungrab_server(c);
        }
        xcb_flush(c);
        xcb_get_image_reply_t* strip = xcb_get_image_reply(c, cookies[taken], NULL);
        if (strip == NULL)
            return NULL;
        int top = taken * rowsPerStrip;
        int rows = height - top < rowsPerStrip ? height - top : rowsPerStrip;
        memcpy(frame + (size_t)top * width * 4, xcb_get_image_data(strip),
               (size_t)rows * width * 4);
        free(strip);
    }
    free(cookies);
    return frame;
}

static uint8_t* CaptureShm(xcb_connection_t* c, xcb_window_t root, int width, int height, int huge,
                           int populate, int pieces, int window) {
    xcb_shm_query_version_reply_t* version =
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), NULL);
    if (version == NULL || version->major_version < 1 ||
        (version->major_version == 1 && version->minor_version < 2)) {
        fprintf(stderr, "capture_modes: no MIT-SHM 1.2\n");
        return NULL;
    }
    free(version);
    size_t bytes = (size_t)width * height * 4;
    size_t mapped = huge ? (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE : bytes;
    int fd = memfd_create("frame", MFD_CLOEXEC | (huge ? MFD_HUGETLB : 0));
    if (fd < 0 || ftruncate(fd, (off_t)mapped) != 0)
        return NULL;
    uint8_t* frame = mmap(NULL, mapped, PROT_READ | PROT_WRITE,
                          MAP_SHARED | (populate ? MAP_POPULATE : 0), fd, 0);
    if (frame == MAP_FAILED) {
        fprintf(stderr, "capture_modes: no huge pages\n");
        return NULL;
    }
    xcb_shm_seg_t segment = xcb_generate_id(c);
    // The request carries the descriptor, which the library closes once it has sent it.
    xcb_shm_attach_fd(c, segment, fd, 0);
    if (pieces < 1 || pieces > height)
        pieces = 1;
    if (window < 1 || window > pieces)
        window = pieces;
    int rows = (height + pieces - 1) / pieces;
    pieces = (height + rows - 1) / rows;
    xcb_shm_get_image_cookie_t cookies[pieces];
    int sent = 0;
    for (int taken = 0; taken < pieces; taken++) {
        for (; sent < pieces && sent < taken + window; sent++) {
            int top = sent * rows;
            int count = height - top < rows ? height - top : rows;
            cookies[sent] = xcb_shm_get_image(c, root, 0, (int16_t)top, width, count, ~0u,
                                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment,
                                              (uint32_t)((size_t)top * width * 4));
        }
        xcb_shm_get_image_reply_t* image = xcb_shm_get_image_reply(c, cookies[taken], NULL);
        if (image == NULL)
            return NULL;
        free(image);
    }
    xcb_shm_detach(c, segment);
    xcb_flush(c);
    return frame;
}

int main(int argc, char** argv) {
    int verbose = 0, tear = 0;
    const char* output = NULL;
    int opt;
    while ((opt = getopt(argc, argv, "vto:")) != -1) {
        if (opt == 'v')
            verbose = 1;
        else if (opt == 't')
            tear = 1;
        else if (opt == 'o')
            output = optarg;
        else
            return Fail(
                "usage: capture_modes [-v] [-t] [-o FILE] one | strips W [grab] | shm [huge]");
    }
    argc -= optind;
    argv += optind;
    if (argc < 1)
        return Fail("no mode");
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c))
        return Fail("can not connect");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    int width = screen->width_in_pixels;
    int height = screen->height_in_pixels;
    if (screen->root_depth != 24)
        return Fail("not a 24-bit root");

    double start = Now();
    uint8_t* frame = NULL;
    if (strcmp(argv[0], "one") == 0)
        frame = CaptureOne(c, screen->root, width, height);
    else if (strcmp(argv[0], "strips") == 0 && argc >= 2)
        frame = CaptureStrips(c, screen->root, width, height, atoi(argv[1]),
                              argc >= 3 && strcmp(argv[2], "grab") == 0);
    else if (strcmp(argv[0], "shm") == 0)
        frame =
            CaptureShm(c, screen->root, width, height, argc >= 2 && strcmp(argv[1], "huge") == 0,
                       argc >= 2 && strcmp(argv[1], "populate") == 0, argc >= 3 ? atoi(argv[2]) : 1,
                       argc >= 4 ? atoi(argv[3]) : 0);
    else
        return Fail("unknown mode");
    if (frame == NULL)
        return Fail("capture failed");
    // Every page read once, as the encoder will.
    uint64_t sum = 0;
    for (size_t i = 0; i < (size_t)width * height * 4; i += 64) sum += frame[i];
    if (verbose)
        fprintf(stderr, "%.3f ms (%llu)\n", Now() - start, (unsigned long long)sum);
    if (tear) {
        const uint32_t* pixels = (const uint32_t*)frame;
        for (size_t row = 1; row < (size_t)height; row++) {
            if ((pixels[row * width] & 0xffffff) != (pixels[0] & 0xffffff)) {
                puts("torn");
                break;
            }
        }
    }
    if (output != NULL) {
        FILE* file = fopen(output, "wb");
        if (file == NULL ||
            fwrite(frame, 4, (size_t)width * height, file) != (size_t)width * height)
            return Fail("can not write");
        fclose(file);
    }
    xcb_disconnect(c);
    return 0;
}
