// Where the frames come from: the stream program's parts when the server has it, otherwise one
// snapshot at a time. It tells what happens by events: "frame" once a picture is drawn, "stale"
// each second no frame has come for a while, "failed" with what went wrong, "behind" when the
// stream's parts come late, "slowed" when it asks for less to keep up or, having kept up, for
// one step more of what was chosen (null once it asks for all of it again), "source" when where
// the frames come from changes, "alive" when the stream says the screen is still there with
// nothing new to show.

import {MultipartError, partsOf} from "./multipart.js";
import {RegionError, RegionFrames, isKeepAlive, regionOf} from "./regions.js";

const STREAM = "/cgi-bin/glimmerpane-stream";
const SNAPSHOT = "/cgi-bin/glimmerpane";
// No frame for this long, and the picture is stale. The stream repeats its last frame, or with
// regions sends a keep-alive, about every 3 s when nothing changes, so this is a stream that
// stopped.
export const STALE_MS = 5000;
// A snapshot, or the stream's answer, that takes longer has gone wrong.
const REQUEST_TIMEOUT_MS = 15000;
// A stream that sends nothing for this long is given up.
const STREAM_SILENCE_MS = 15000;
// A stream that ends sooner than this counts as failed, so a server that keeps ending it is
// not asked again and again.
const STREAM_SHORTEST_MS = 10000;
// While polling because the server has no stream, how often to look for one again.
const STREAM_RETRY_MS = 30000;
// A busy stream that names no time to come back: this long.
const BUSY_RETRY_MS = 30000;
// After a failure the page asks again, but not faster than this.
const RETRY_MS = 1000;
// The first stream only tells the screen's shape: a tiny picture, asked again at once.
const PROBE_SIZE = 16;
// Parts this much later than the earliest ever came are behind.
const BEHIND_MS = 2000;
// A stream gets this long after its first part before it is asked for less, so a backlog the
// last one left does not count against it.
const SLOW_AFTER_MS = 3000;
// Slowing never goes below this width.
const SMALLEST_WIDTH = 160;
// Slowed down and on time this long, the stream is asked for one step more of what was chosen.
const STEP_UP_AFTER_MS = 20000;
// A step up that falls behind again is taken back, and the next waits twice as long, up to this.
const LONGEST_STEP_UP_WAIT_MS = 320000;

// A failure the page names in its own words.
export class Failure extends Error {}

// How one stream ended.
export class StreamStopped {}
// Ask again at once: a new shape, another size, or a long stream that ended as it should.
export class StreamAgain {}
// The server has no stream (404).
export class StreamMissing {}
// The stream has all the viewers it takes (503); it can be tried again after retryAfterMs.
export class StreamBusy {
    constructor(retryAfterMs) {
        this.retryAfterMs = retryAfterMs;
    }
}
export class StreamFailed {
    constructor(failure) {
        this.failure = failure;
    }
}

// Why the frames come one at a time; null while the stream is used or to be tried at once.
export class NoStream {}
export class BusyStream {
    constructor(retryAfterMs) {
        this.retryAfterMs = retryAfterMs;
    }
}

function delay(milliseconds, signal) {
    return new Promise(resolve => {
        const timer = setTimeout(resolve, milliseconds);
        signal.addEventListener("abort", () => {
            clearTimeout(timer);
            resolve();
        }, {once: true});
    });
}

export function sameSize(a, b) {
    return a !== null && b !== null && a.width === b.width && a.height === b.height;
}

// Retry-After in seconds or as an HTTP date; the default when it is neither.
export function retryAfterMs(value, now = Date.now()) {
    const text = (value || "").trim();
    if (/^\d+$/.test(text))
        return Math.max(RETRY_MS, Number(text) * 1000);
    // Date.parse takes much that is no date, "-5" among it.
    const date = / GMT$/.test(text) ? Date.parse(text) : NaN;
    return Number.isNaN(date) ? BUSY_RETRY_MS : Math.max(RETRY_MS, date - now);
}

// The error page names the failure in its text; Apache's own pages do the same in theirs.
function failureOfPage(status, html) {
    const document = new DOMParser().parseFromString(html, "text/html");
    const heading = document.querySelector("h1");
    const title = heading ? heading.textContent.trim() : "";
    if (heading)
        heading.remove();
    const text = (document.body ? document.body.textContent : "").replace(/\s+/g, " ").trim();
    const what = [title, text].filter(Boolean).join(": ");
    return new Failure((status ? `HTTP ${status}` : "The stream ended") + (what ? ` — ${what}` : ""));
}

async function failureOf(response) {
    return failureOfPage(response.status, await response.text());
}

async function fetchAnswer(url, signal) {
    const timeout = new AbortController();
    const timer = setTimeout(() => timeout.abort(), REQUEST_TIMEOUT_MS);
    const stop = () => timeout.abort();
    signal.addEventListener("abort", stop, {once: true});
    try {
        return await fetch(url, {cache: "no-store", signal: timeout.signal});
    } catch (error) {
        if (signal.aborted)
            throw error;
        throw new Failure(timeout.signal.aborted ? "The web server took too long to answer"
                                                 : "No answer from the web server");
    } finally {
        clearTimeout(timer);
        signal.removeEventListener("abort", stop);
    }
}

function screenOf(headers) {
    const match = /^(\d+)x(\d+)$/.exec(headers.get("x-screen-size") || "");
    return match ? {width: Number(match[1]), height: Number(match[2])} : null;
}

// "+" separates the programs' words; a "=" anywhere would make it a form with no words.
function snapshotUrl(size) {
    return size === null || size.full ? SNAPSHOT : `${SNAPSHOT}?${size.width}+${size.height}`;
}

// "regions": parts of changed rectangles; a server without them ignores the word. Without it the
// stream's frames are whole, and shared by every viewer of the same size and rate.
function streamUrl(size, fps, regions) {
    const asked = size === null ? {width: PROBE_SIZE, height: PROBE_SIZE} : size;
    return `${STREAM}?${asked.width}+${asked.height}+${fps}${regions ? "+regions" : ""}`;
}

// How late the stream's parts come, from their X-Capture-Time: arrival less capture, against
// the smallest such offset seen, so the difference between the two machines' clocks drops out.
export class Lateness {
    constructor() {
        this.earliest = Infinity;
        this.lastCapture = -Infinity;
    }

    // Milliseconds behind; null for a part that tells nothing (no capture time, or the same
    // capture again, as the stream's repeat of an unchanged screen may be).
    of(headers, arrival) {
        const text = headers.get("x-capture-time");
        if (!/^\d+$/.test(text || ""))
            return null;
        const capture = Number(text);
        if (capture === this.lastCapture)
            return null;
        this.lastCapture = capture;
        const offset = arrival - capture;
        this.earliest = Math.min(this.earliest, offset);
        return offset - this.earliest;
    }
}

// Draws the stream's frames one batch at a time: frames that come while one is decoded wait,
// and are then drawn together, in order, each region where its frame put it. A whole part
// covers all before it, which is then not drawn at all. A failure is told.
export class FrameQueue {
    constructor(draw, shown, failed) {
        this.draw = draw;
        this.shown = shown;
        this.failed = failed;
        this.waiting = [];
        this.screen = null;
        this.drawing = null;
    }

    offer(frame, screen) {
        this.waiting.push(...frame);
        this.screen = screen;
        const whole = this.waiting.findLastIndex(part => part.whole);
        if (whole > 0)
            this.waiting.splice(0, whole);
        if (this.drawing === null)
            this.drawing = this.drawWaiting();
    }

    async drawWaiting() {
        try {
            while (this.waiting.length > 0) {
                const parts = this.waiting;
                const screen = this.screen;
                this.waiting = [];
                this.shown(await this.draw(parts), screen);
            }
        } catch (error) {
            this.waiting = [];
            this.failed(error);
        } finally {
            this.drawing = null;
        }
    }

    async settled() {
        if (this.drawing !== null)
            await this.drawing;
    }
}

export class ScreenTransport extends EventTarget {
    // draw(blob) puts a snapshot's JPEG on screen and gives its size, or throws a Failure;
    // drawParts(parts) does so with the stream's parts, each {body, whole, x, y, width,
    // height}, in one go. chosenFps() gives the rate the viewer chose, wantedSize(screen) the
    // size, in the screen's shape (null while the shape is unknown). Slowing down to keep up
    // takes off from both. regions() tells whether to ask for the stream of changed regions.
    // now() is the clock its waits are measured by, wall() the one parts arrive by, to hold
    // against their capture times.
    constructor({draw, drawParts, chosenFps, wantedSize, regions = () => false,
                 now = () => performance.now(), wall = () => Date.now()}) {
        super();
        this.now = now;
        this.wall = wall;
        this.draw = draw;
        this.drawParts = drawParts;
        this.chosenFps = chosenFps;
        this.chosenSize = wantedSize;
        this.regions = regions;
        // The screen's own size, once a frame or a part's headers told it.
        this.screen = null;
        // Whether the shape has been seen since the last failure: a screen that comes back may
        // come back in another shape.
        this.shapeChecked = false;
        // "stream" or "polling": where the frames come from now.
        this.source = null;
        // Why it polls: NoStream, BusyStream, or null.
        this.pollReason = null;
        // When to try the stream again; 0: now.
        this.streamTryAt = 0;
        this.lastFrameAt = null;
        // The running connection: aborted to stop it.
        this.run = null;
        // The size the running stream was asked for.
        this.streamSize = null;
        this.lateness = new Lateness();
        // What it asks for less of to keep up: a lower rate, then a smaller size. Each step's
        // slowing before it, the last step's last, for stepping back up.
        this.slowing = {fps: null, scale: 1};
        this.slowedFrom = [];
        // How long it keeps up before it steps up, and whether the last step up is yet to hold
        // that long.
        this.stepUpWaitMs = STEP_UP_AFTER_MS;
        this.stepUpOnTrial = false;
        this.staleTimer = null;
    }

    emit(type, detail) {
        this.dispatchEvent(new CustomEvent(type, {detail}));
    }

    fps() {
        const chosen = Number(this.chosenFps());
        return this.slowing.fps === null ? chosen : Math.min(chosen, this.slowing.fps);
    }

    // The size to ask for, with what slowing takes off.
    wantedSize() {
        const size = this.chosenSize(this.screen);
        if (size === null || this.slowing.scale === 1)
            return size;
        const width = Math.max(SMALLEST_WIDTH, Math.round(size.width * this.slowing.scale));
        if (width >= size.width)
            return size;
        return {width, height: Math.max(1, Math.round(width * size.height / size.width))};
    }

    // Asks for less: half the rate down to one frame a second, then three quarters of the
    // size down to the smallest width. False when there is nothing left to take.
    slowDown() {
        const fps = this.fps();
        const before = {...this.slowing};
        if (fps > 1) {
            this.slowing.fps = Math.max(1, Math.floor(fps / 2));
        } else {
            const size = this.wantedSize();
            if (size === null || size.width <= SMALLEST_WIDTH)
                return false;
            this.slowing.scale *= 0.75;
        }
        this.slowedFrom.push(before);
        // Behind again right after a step up: the next try waits longer.
        if (this.stepUpOnTrial)
            this.stepUpWaitMs = Math.min(LONGEST_STEP_UP_WAIT_MS, this.stepUpWaitMs * 2);
        this.stepUpOnTrial = false;
        this.emitSlowed(false);
        return true;
    }

    // Takes back the last step down. False when there is none.
    stepUp() {
        if (this.slowedFrom.length === 0)
            return false;
        this.slowing = this.slowedFrom.pop();
        this.stepUpOnTrial = true;
        this.emitSlowed(true);
        return true;
    }

    emitSlowed(up) {
        if (this.slowedFrom.length === 0) {
            this.emit("slowed", null);
            return;
        }
        this.emit("slowed", {fps: this.fps(), size: this.slowing.scale < 1 ? this.wantedSize() : null,
                             up});
    }

    // The viewer chose anew: what slowing took is given back.
    resetSlowing() {
        this.stepUpWaitMs = STEP_UP_AFTER_MS;
        this.stepUpOnTrial = false;
        if (this.slowedFrom.length === 0)
            return;
        this.slowing = {fps: null, scale: 1};
        this.slowedFrom = [];
        this.emit("slowed", null);
    }

    // Whether the run has been on time long enough to take one step back up, which it then
    // takes: the step it runs at has held.
    keptUp(run) {
        if (run.onTimeSince === null || this.now() - run.onTimeSince < this.stepUpWaitMs)
            return false;
        this.stepUpOnTrial = false;
        return this.stepUp();
    }

    setSource(source, reason) {
        if (source === this.source && reason === this.pollReason)
            return;
        this.source = source;
        this.pollReason = reason;
        this.emit("source", {source, reason});
    }

    frameShown(picture, screen, source) {
        this.screen = screen;
        this.shapeChecked = true;
        this.lastFrameAt = this.now();
        this.setSource(source, source === "stream" ? null : this.pollReason);
        this.emit("frame", {screen, picture, source});
    }

    failed(error) {
        this.shapeChecked = false;
        const failure = error instanceof Failure || error instanceof MultipartError ||
            error instanceof RegionError ? error : new Failure(String(error));
        this.emit("failed", {failure});
    }

    // Stops what runs and starts again with the current choices.
    start() {
        this.stop();
        const controller = new AbortController();
        this.run = controller;
        this.staleTimer = setInterval(() => {
            const age = this.lastFrameAt === null ? null : this.now() - this.lastFrameAt;
            if (age !== null && age >= STALE_MS)
                this.emit("stale", {ageMs: age});
        }, 1000);
        this.loop(controller.signal).catch(error => this.failed(error));
    }

    stop() {
        if (this.run !== null)
            this.run.abort();
        this.run = null;
        clearInterval(this.staleTimer);
        this.staleTimer = null;
    }

    get running() {
        return this.run !== null;
    }

    // Whether the running stream was asked for another size than it should have now.
    streamWantsAnotherSize() {
        return this.source === "stream" && this.run !== null && this.streamSize !== null &&
            !sameSize(this.streamSize, this.wantedSize());
    }

    // One snapshot now, whatever runs.
    async refreshOnce() {
        try {
            await this.pollOnce(new AbortController().signal);
        } catch (error) {
            this.failed(error);
        }
    }

    async loop(signal) {
        while (!signal.aborted) {
            if (this.now() >= this.streamTryAt) {
                const outcome = await this.streamFrames(signal);
                if (signal.aborted || outcome instanceof StreamStopped)
                    return;
                if (outcome instanceof StreamAgain)
                    continue;
                if (outcome instanceof StreamMissing) {
                    this.streamTryAt = this.now() + STREAM_RETRY_MS;
                    this.setSource(this.source, new NoStream());
                } else if (outcome instanceof StreamBusy) {
                    this.streamTryAt = this.now() + outcome.retryAfterMs;
                    this.setSource(this.source, new BusyStream(outcome.retryAfterMs));
                } else {
                    this.setSource(this.source, null);
                    this.failed(outcome.failure);
                    this.streamTryAt = this.now() + RETRY_MS;
                    await delay(RETRY_MS, signal);
                }
            }
            await this.pollFrames(signal);
        }
    }

    // Asks for the stream: its body's reader and boundary, or how it ended before its first part.
    async openStream(asked, fps, signal) {
        let response;
        try {
            response = await fetchAnswer(streamUrl(asked, fps, this.regions()), signal);
        } catch (error) {
            return signal.aborted ? new StreamStopped() : new StreamFailed(error);
        }
        const type = response.headers.get("Content-Type") || "";
        const boundary = /boundary="?([^";]+)"?/.exec(type);
        if (response.status === 404 || response.status === 503) {
            response.body && response.body.cancel().catch(() => {});
            return response.status === 404 ? new StreamMissing()
                : new StreamBusy(retryAfterMs(response.headers.get("Retry-After")));
        }
        if (!response.ok || !type.startsWith("multipart/x-mixed-replace") || boundary === null)
            return new StreamFailed(await failureOf(response));
        return {reader: response.body.getReader(), boundary: boundary[1]};
    }

    // Reads the stream until it ends, and says how.
    async streamFrames(signal) {
        const asked = this.wantedSize();
        const opened = await this.openStream(asked, this.fps(), signal);
        if (!("reader" in opened))
            return opened;
        const {reader, boundary} = opened;
        const started = this.now();
        let silence = null;
        const quiet = () => {
            clearTimeout(silence);
            silence = setTimeout(() => reader.cancel(), STREAM_SILENCE_MS);
        };
        const stop = () => reader.cancel();
        signal.addEventListener("abort", stop, {once: true});
        this.streamSize = asked;
        const run = this.newRun(asked);
        const frames = new FrameQueue(this.drawParts, (picture, screen) => {
            if (!signal.aborted)
                this.frameShown(picture, screen, "stream");
        }, error => {
            if (signal.aborted)
                return;
            // A frame of regions not drawn leaves the picture wrong under the regions after
            // it: the stream is read again, from a whole picture.
            if (run.regions.picture !== null) {
                run.broken = error;
                reader.cancel().catch(() => {});
            } else {
                this.failed(error);
            }
        });
        try {
            quiet();
            for await (const part of partsOf(reader, boundary)) {
                if (signal.aborted)
                    return new StreamStopped();
                quiet();
                const outcome = this.takePart(part, run, frames);
                if (outcome !== null)
                    return outcome;
            }
        } catch (error) {
            return signal.aborted ? new StreamStopped() : new StreamFailed(error);
        } finally {
            clearTimeout(silence);
            signal.removeEventListener("abort", stop);
            reader.cancel().catch(() => {});
            this.streamSize = null;
            if (run.behind)
                this.emit("behind", {ms: 0});
            await frames.settled();
        }
        if (signal.aborted)
            return new StreamStopped();
        if (run.broken !== null)
            return new StreamFailed(run.broken);
        if (this.now() - started >= STREAM_SHORTEST_MS)
            return new StreamAgain();
        return new StreamFailed(new Failure(this.lastFrameAt === null
            ? "The stream ended before its first frame" : "The stream ended"));
    }

    // What one stream's parts are read with: asked, the size it was asked for.
    newRun(asked) {
        // onTimeSince: since when no part has come late, from its first part on.
        return {asked, firstPartAt: null, onTimeSince: null, behind: false,
                regions: new RegionFrames(asked), broken: null};
    }

    // One part of the running stream: drawn, or how the stream ends with it; null to go on.
    takePart(part, run, frames) {
        const arrival = this.wall();
        const type = part.headers.get("content-type") || "";
        if (type.startsWith("text/html")) {
            // The program's last part when the screen is gone: its error page.
            return new StreamFailed(failureOfPage(0, new TextDecoder().decode(part.body)));
        }
        let region;
        try {
            region = regionOf(part.headers);
            if (isKeepAlive(region)) {
                run.regions.keepAlive();
                this.lastFrameAt = this.now();
                this.emit("alive", {});
                return this.keptUp(run) ? new StreamAgain() : null;
            }
        } catch (error) {
            return new StreamFailed(error);
        }
        const screen = screenOf(part.headers);
        if (screen === null || !type.startsWith("image/jpeg"))
            return new StreamFailed(new Failure("The stream sent a part that is not a screen's picture"));
        this.screen = screen;
        // A new shape, or the first part of a stream that only told it: ask again.
        if (!sameSize(run.asked, this.wantedSize()))
            return new StreamAgain();
        if (run.firstPartAt === null) {
            run.firstPartAt = this.now();
            run.onTimeSince = run.firstPartAt;
        }
        const behind = this.lateness.of(part.headers, arrival);
        if (behind !== null) {
            const late = behind >= BEHIND_MS;
            if (late || run.behind)
                this.emit("behind", {ms: late ? behind : 0});
            run.behind = late;
            run.onTimeSince = late ? null : run.onTimeSince ?? this.now();
            if (late && this.now() - run.firstPartAt >= SLOW_AFTER_MS && this.slowDown())
                return new StreamAgain();
        }
        // A part that tells nothing of its lateness (the same capture again) breaks no run of
        // parts on time.
        if (this.keptUp(run))
            return new StreamAgain();
        let frame;
        try {
            frame = run.regions.take(part.headers, part.body);
        } catch (error) {
            return new StreamFailed(error);
        }
        if (frame !== null)
            frames.offer(frame, screen);
        return null;
    }

    // One snapshot at the wanted size, drawn. While the shape is unknown it is asked at full
    // size, which tells it.
    async pollOnce(signal) {
        const asked = this.shapeChecked ? this.wantedSize() : null;
        const response = await fetchAnswer(snapshotUrl(asked), signal);
        const type = response.headers.get("Content-Type") || "";
        if (!response.ok || !type.startsWith("image/jpeg"))
            throw await failureOf(response);
        const blob = await response.blob();
        if (signal.aborted)
            return;
        const picture = await this.draw(blob);
        if (signal.aborted)
            return;
        const screen = asked === null || asked.full ? picture : this.screen;
        this.frameShown(picture, screen, "polling");
    }

    // Polls at the chosen rate until the stream is worth another try.
    async pollFrames(signal) {
        for (;;) {
            const started = this.now();
            let ok = true;
            try {
                await this.pollOnce(signal);
            } catch (error) {
                if (signal.aborted)
                    return;
                ok = false;
                this.failed(error);
            }
            if (signal.aborted)
                return;
            // A stream that failed is tried again once a snapshot comes through; a missing or
            // busy one once its time has come.
            if (ok && this.pollReason === null)
                return;
            if (this.pollReason !== null && this.now() >= this.streamTryAt)
                return;
            const interval = Math.max(1000 / this.fps(), ok ? 0 : RETRY_MS);
            await delay(Math.max(0, started + interval - this.now()), signal);
            if (signal.aborted)
                return;
        }
    }
}
