// The transport's reading of the headers that tell it to slow down or come back later, and what
// it asks for less of.
import assert from "node:assert/strict";
import {test} from "node:test";

import {Lateness, ScreenTransport, StreamAgain, retryAfterMs} from "../../../web/page/transport.js";

const part = captureTime => new Map(captureTime === undefined ? [] : [["x-capture-time", String(captureTime)]]);

test("Retry-After in seconds, as a date, or neither", () => {
    const now = Date.parse("Sat, 26 Dec 2026 08:00:00 GMT");
    for (const [value, expected] of [
        ["3", 3000],
        [" 120 ", 120000],
        // Never sooner than the page's own pause between tries.
        ["0", 1000],
        ["Sat, 26 Dec 2026 08:00:10 GMT", 10000],
        ["Sat, 26 Dec 2026 07:00:00 GMT", 1000],
        // Neither: the default.
        [null, 30000],
        ["soon", 30000],
        ["-5", 30000],
    ])
        assert.equal(retryAfterMs(value, now), expected, JSON.stringify(value));
});

test("lateness counts against the smallest offset, so the clocks' difference drops out", () => {
    const lateness = new Lateness();
    // The browser's clock at 2027's start, the server's an hour behind: every offset is an hour
    // and more.
    const at = 1798761600000 + 3600000;
    const behind = at - 3600000;
    const arrivals = [[1000, 1000], [1200, 1150], [1400, 1300], [3900, 1400]];
    assert.deepEqual(arrivals.map(([arrival, capture]) => lateness.of(part(behind + capture), at + arrival)),
                     [0, 50, 100, 2500]);
    // A part sooner than any before sets the new smallest offset.
    assert.equal(lateness.of(part(behind + 5000), at + 4990), 0);
    assert.equal(lateness.of(part(behind + 5100), at + 5200), 110);
});

test("a part without a capture time, or with the same one again, tells nothing", () => {
    const lateness = new Lateness();
    assert.equal(lateness.of(part(), 1000), null);
    assert.equal(lateness.of(part("12ab"), 1000), null);
    assert.equal(lateness.of(part(500), 1000), 0);
    // The stream's repeat of an unchanged screen, 3 s later.
    assert.equal(lateness.of(part(500), 4000), null);
    assert.equal(lateness.of(part(4100), 4200), 0);
});

test("slowing takes the rate down to one a second, then the size down to 160 wide", () => {
    const transport = new ScreenTransport({
        draw: () => { throw new Error("nothing is drawn here"); },
        chosenFps: () => "30",
        wantedSize: screen => screen && {width: 1280, height: 800},
    });
    transport.screen = {width: 2560, height: 1600};
    const told = [];
    transport.addEventListener("slowed", event => told.push(event.detail));
    const asked = [];
    while (transport.slowDown())
        asked.push(`${transport.fps()} ${transport.wantedSize().width}x${transport.wantedSize().height}`);
    assert.deepEqual(asked, ["15 1280x800", "7 1280x800", "3 1280x800", "1 1280x800", "1 960x600",
                             "1 720x450", "1 540x338", "1 405x253", "1 304x190", "1 228x143",
                             "1 171x107", "1 160x100"]);
    assert.equal(told.length, asked.length);
    assert.deepEqual(told[0], {fps: 15, size: null, up: false});
    assert.deepEqual(told.at(-1), {fps: 1, size: {width: 160, height: 100}, up: false});
    // A new choice gives it all back, and says so once.
    transport.resetSlowing();
    transport.resetSlowing();
    assert.equal(transport.fps(), 30);
    assert.deepEqual(transport.wantedSize(), {width: 1280, height: 800});
    assert.deepEqual(told.slice(asked.length), [null]);
});

// A stream server on a fake clock: each part comes 1/fps s after the last, on time or late by
// late(fps, index, ms), its index counted in its stream from 0. Records what was asked, when.
function syntheticStreams(clock, late, endMs) {
    const asked = [];
    const encoder = new TextEncoder();
    const fetch = async url => {
        const [width, height, fps] = decodeURIComponent(url.split("?")[1]).split("+").map(Number);
        asked.push({atMs: clock.ms, width, height, fps});
        let index = 0;
        const body = new ReadableStream({
            start(controller) {
                controller.enqueue(encoder.encode("--frame\r\n"));
            },
            pull(controller) {
                if (clock.ms >= endMs) {
                    controller.close();
                    return;
                }
                clock.ms += 1000 / fps;
                // The server's clock is an hour behind the browser's.
                const capture = Math.round(clock.wallMs - 3600000 + clock.ms - late(fps, index++, clock.ms));
                controller.enqueue(encoder.encode(
                    "Content-Type: image/jpeg\r\nContent-Length: 1\r\nX-Screen-Size: 1280x800\r\n" +
                    `X-Capture-Time: ${capture}\r\n\r\nj\r\n--frame\r\n`));
            },
        });
        return new Response(body, {headers: {"Content-Type": "multipart/x-mixed-replace;boundary=frame"}});
    };
    return {asked, fetch};
}

test("kept up for a while, it steps back up one step at a time, and waits longer after each that fell behind", async () => {
    const clock = {ms: 0, wallMs: 1798761600000};
    // Past 7 frames a second each part comes half a second later than the last, for the first
    // 150 s; then the link keeps up with everything.
    const late = (fps, index, ms) => fps > 7 && index > 3 && ms < 150000 ? (index - 3) * 500 : 0;
    const server = syntheticStreams(clock, late, 260000);
    const realFetch = globalThis.fetch;
    globalThis.fetch = server.fetch;
    try {
        const transport = new ScreenTransport({
            draw: () => { throw new Error("no snapshots here"); },
            drawParts: async () => ({width: 640, height: 400}),
            chosenFps: () => "30",
            wantedSize: screen => screen && {width: 640, height: 400},
            now: () => clock.ms,
            wall: () => clock.wallMs + clock.ms,
        });
        const told = [];
        transport.addEventListener("slowed", event => told.push(event.detail && {...event.detail, atMs: clock.ms}));
        const signal = new AbortController().signal;
        while (clock.ms < 260000) {
            const outcome = await transport.streamFrames(signal);
            assert.ok(outcome instanceof StreamAgain, String(outcome && outcome.failure));
        }
        // The first stream only tells the screen's shape.
        assert.deepEqual(server.asked.map(({width, fps}) => `${width} ${fps}`),
                         ["16 30", "640 30", "640 15", "640 7", "640 15", "640 7", "640 15", "640 7",
                          "640 15", "640 30"]);
        assert.deepEqual(told.map(detail => detail && `${detail.fps} ${detail.up}`),
                         ["15 false", "7 false", "15 true", "7 false", "15 true", "7 false", "15 true",
                          null]);
        // On time at 7 frames a second for 20 s, then 40 s and 80 s after each step up that fell
        // behind; the step up that held for those 80 s is followed by the last, to all that was
        // chosen.
        const at = server.asked.map(({atMs}) => atMs / 1000);
        for (const [from, to, wait] of [[3, 4, 20], [5, 6, 40], [7, 8, 80], [8, 9, 80]]) {
            const waited = at[to] - at[from];
            assert.ok(waited >= wait && waited < wait + 1, `${waited} s from stream ${from} to ${to}, not ${wait}`);
        }
    } finally {
        globalThis.fetch = realFetch;
    }
});
