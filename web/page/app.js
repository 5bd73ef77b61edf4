"use strict";

// Shows the live screen. It reads the stream program's parts when the server has it, and
// otherwise asks the snapshot program for one picture at a time. The picture fits the window
// (or is shown at one screen pixel a pixel), is asked for at the size it is shown at, and is
// marked stale when no frame has come for a while.

const STREAM = "/cgi-bin/glimmerpane-stream";
const SNAPSHOT = "/cgi-bin/glimmerpane";
// No frame for this long, and the picture is marked stale. The stream repeats its last frame
// about every 3 s when nothing changes, so this is a stream that stopped.
const STALE_MS = 5000;
// A snapshot, or the stream's answer, that takes longer has gone wrong.
const REQUEST_TIMEOUT_MS = 15000;
// A stream that sends nothing for this long is given up.
const STREAM_SILENCE_MS = 15000;
// A stream that ends sooner than this counts as failed, so a server that keeps ending it is
// not asked again and again.
const STREAM_SHORTEST_MS = 10000;
// While polling because the server has no stream, how often to look for one again.
const STREAM_RETRY_MS = 30000;
// After a failure the page asks again, but not faster than this.
const RETRY_MS = 1000;
// Window sizes settle before the stream is asked again at the new size.
const RESIZE_SETTLE_MS = 400;
// The first stream only tells the screen's shape: a tiny picture, asked again at once.
const PROBE_SIZE = 16;

const sizeChoice = document.getElementById("size");
const fpsChoice = document.getElementById("fps");
const viewChoice = document.getElementById("view");
const pauseButton = document.getElementById("pause");
const refreshButton = document.getElementById("refresh");
const fullscreenButton = document.getElementById("fullscreen");
const shortcutChoice = document.getElementById("shortcut");
const leaveFullscreenButton = document.getElementById("leave-fullscreen");
const viewer = document.getElementById("viewer");
const badges = document.getElementById("badges");
const pausedBadge = document.getElementById("paused-badge");
const staleBadge = document.getElementById("stale");
const failure = document.getElementById("failure");
const failureMessage = document.getElementById("failure-message");
const stateLine = document.getElementById("state");
const details = document.getElementById("details");

class SnapshotFailure extends Error {}

const page = {
    // The screen's own size, once a frame or a part's headers told it.
    screen: null,
    // Whether the shape has been seen since the last failure: a screen that comes back may
    // come back in another shape.
    shapeChecked: false,
    // "stream" or "polling": where the frames come from now.
    source: null,
    // When to try the stream again; 0: now.
    streamTryAt: 0,
    // The server answered 404 for the stream.
    streamMissing: false,
    lastFrameAt: null,
    failureText: null,
    paused: false,
    // The running connection: aborted to stop it.
    run: null,
    // The size the running stream was asked for.
    streamSize: null,
    shownUrl: null,
    // What the status line last said, so it changes only with the state.
    announced: "",
    frames: 0,
};

function liveImage() {
    return document.getElementById("screen");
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

// The picture's size on the page, in CSS pixels, for the screen's shape.
function shownSize(shape) {
    if (viewChoice.value === "actual")
        return {width: shape.width, height: shape.height};
    const style = getComputedStyle(viewer);
    const width = viewer.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const height =
        viewer.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const scale = Math.max(0, Math.min(width / shape.width, height / shape.height));
    return {
        width: Math.max(1, Math.floor(shape.width * scale)),
        height: Math.max(1, Math.floor(shape.height * scale)),
    };
}

function layout() {
    viewer.classList.toggle("actual", viewChoice.value === "actual");
    const image = liveImage();
    const shape = page.screen ||
        (image.naturalWidth ? {width: image.naturalWidth, height: image.naturalHeight} : null);
    if (shape === null)
        return;
    const shown = shownSize(shape);
    image.style.width = `${shown.width}px`;
    image.style.height = `${shown.height}px`;
    placeBadges();
}

// The badges stand at the top right of the part of the picture in sight, not of the viewer: a
// picture narrower or shorter than the viewer leaves bands beside it or above it.
function placeBadges() {
    const image = liveImage();
    const frame = viewer.getBoundingClientRect();
    const inside = {
        top: frame.top + viewer.clientTop,
        left: frame.left + viewer.clientLeft,
    };
    inside.right = inside.left + viewer.clientWidth;
    const picture = image.hidden ? null : image.getBoundingClientRect();
    const top = picture ? Math.max(picture.top, inside.top) : inside.top;
    const right = picture ? Math.min(picture.right, inside.right) : inside.right;
    // An absolute box in a scrolled viewer is placed in the scrolled content.
    badges.style.top = `${top - inside.top + viewer.scrollTop}px`;
    badges.style.left = `${right - inside.left + viewer.scrollLeft}px`;
}

// The picture's size to ask for, in the screen's shape; null while the shape is unknown.
// "full" is the screen's own size, which the programs give without a redraw.
function wantedSize() {
    if (page.screen === null)
        return null;
    const {width: screenWidth, height: screenHeight} = page.screen;
    const full = {width: screenWidth, height: screenHeight, full: true};
    const choice = sizeChoice.value;
    let width;
    if (choice === "full") {
        return full;
    } else if (choice === "auto") {
        // The size it is shown at, in device pixels, but never more than the screen has.
        width = Math.round(shownSize(page.screen).width * (window.devicePixelRatio || 1));
        if (width >= screenWidth)
            return full;
    } else {
        width = Number(choice);
    }
    return {width, height: Math.max(1, Math.round(width * screenHeight / screenWidth))};
}

function sameSize(a, b) {
    return a !== null && b !== null && a.width === b.width && a.height === b.height;
}

// "+" separates the programs' words; a "=" anywhere would make it a form with no words.
function snapshotUrl(size) {
    return size === null || size.full ? SNAPSHOT : `${SNAPSHOT}?${size.width}+${size.height}`;
}

function streamUrl(size) {
    const asked = size === null ? {width: PROBE_SIZE, height: PROBE_SIZE} : size;
    return `${STREAM}?${asked.width}+${asked.height}+${fpsChoice.value}`;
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
    return new SnapshotFailure((status ? `HTTP ${status}` : "The stream ended") +
                               (what ? ` — ${what}` : ""));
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
        throw new SnapshotFailure(timeout.signal.aborted ? "The web server took too long to answer"
                                                         : "No answer from the web server");
    } finally {
        clearTimeout(timer);
        signal.removeEventListener("abort", stop);
    }
}

// Whether the JPEG ends with its EOI marker. A CGI response has no length of its own: when
// the program is ended mid-picture, the web server ends the body where the program stopped,
// as if it were whole, and browsers show the rows that came, the rest grey.
async function isWhole(blob) {
    const end = new Uint8Array(await blob.slice(-2).arrayBuffer());
    return end.length === 2 && end[0] === 0xff && end[1] === 0xd9;
}

// Draws the JPEG: decoded first, then put in place of the old picture, so the old one stays
// on screen until the new one is whole.
async function draw(blob) {
    if (!await isWhole(blob))
        throw new SnapshotFailure("The picture came cut short");
    const url = URL.createObjectURL(blob);
    const next = new Image();
    next.src = url;
    try {
        await next.decode();
    } catch {
        URL.revokeObjectURL(url);
        throw new SnapshotFailure("The picture is not one the browser can show");
    }
    const old = liveImage();
    next.id = "screen";
    next.alt = old.alt;
    old.replaceWith(next);
    if (page.shownUrl)
        URL.revokeObjectURL(page.shownUrl);
    page.shownUrl = url;
    return next;
}

// A frame is on screen: the page is live again, whatever it said before.
function frameShown(image, screen) {
    page.screen = screen;
    page.shapeChecked = true;
    page.lastFrameAt = performance.now();
    page.failureText = null;
    page.frames++;
    image.dataset.naturalSize = `${image.naturalWidth}x${image.naturalHeight}`;
    layout();
    details.textContent = `screen ${screen.width} × ${screen.height}, picture ` +
        `${image.naturalWidth} × ${image.naturalHeight}`;
    update();
}

function failed(error) {
    page.failureText = error instanceof SnapshotFailure ? error.message : String(error);
    page.shapeChecked = false;
    update();
}

// Shows what state the page is in. The status line is a live region: it changes only when the
// state does, not at every frame.
function update() {
    const now = performance.now();
    const age = page.lastFrameAt === null ? null : now - page.lastFrameAt;
    const stale = age !== null && age >= STALE_MS;
    const hasPicture = !liveImage().hidden || page.lastFrameAt !== null;
    if (page.lastFrameAt !== null)
        liveImage().hidden = false;

    // Paused, the picture is old by choice: "Paused" says so alone.
    staleBadge.hidden = !stale || page.paused;
    if (stale)
        staleBadge.textContent = `updated ${Math.floor(age / 1000)} s ago`;
    pausedBadge.hidden = !page.paused;
    refreshButton.hidden = !page.paused;
    pauseButton.setAttribute("aria-pressed", String(page.paused));

    failure.hidden = page.failureText === null;
    failureMessage.textContent = page.failureText || "";
    viewer.classList.toggle("failed", page.failureText !== null && hasPicture);

    let state, text;
    if (page.paused) {
        state = "paused";
        text = "Paused";
    } else if (page.failureText !== null) {
        state = "failed";
        text = `Failed: ${page.failureText}`;
    } else if (page.lastFrameAt === null) {
        state = "connecting";
        text = "Connecting";
    } else if (stale) {
        state = "stale";
        text = "No new picture: the last one is shown";
    } else if (page.source === "polling" && page.streamMissing) {
        state = "live";
        text = "Live, one picture at a time (the server has no stream)";
    } else {
        // A snapshot after the stream failed only shows that the screen is back: the stream is
        // asked again at once.
        state = "live";
        text = "Live";
    }
    placeBadges();
    document.body.dataset.state = state;
    document.body.dataset.source = page.source || "";
    if (text !== page.announced) {
        page.announced = text;
        stateLine.textContent = text;
    }
}

// One part of a multipart/x-mixed-replace body at a time.
class PartReader {
    constructor(reader, boundary) {
        this.reader = reader;
        this.delimiter = new TextEncoder().encode(`--${boundary}`);
        this.bytes = new Uint8Array(1 << 16);
        this.start = 0;
        this.end = 0;
    }

    async fill() {
        const {value, done} = await this.reader.read();
        if (done)
            return false;
        if (this.end + value.length > this.bytes.length) {
            // What is left unread moves to the front, into more room when it needs it.
            const kept = this.end - this.start;
            let capacity = this.bytes.length;
            while (capacity < kept + value.length)
                capacity *= 2;
            if (capacity === this.bytes.length) {
                this.bytes.copyWithin(0, this.start, this.end);
            } else {
                const bytes = new Uint8Array(capacity);
                bytes.set(this.bytes.subarray(this.start, this.end));
                this.bytes = bytes;
            }
            this.start = 0;
            this.end = kept;
        }
        this.bytes.set(value, this.end);
        this.end += value.length;
        return true;
    }

    find(pattern, from) {
        const bytes = this.bytes.subarray(0, this.end);
        for (let at = bytes.indexOf(pattern[0], from); at >= 0 && at + pattern.length <= this.end;
             at = bytes.indexOf(pattern[0], at + 1)) {
            let i = 1;
            while (i < pattern.length && bytes[at + i] === pattern[i])
                i++;
            if (i === pattern.length)
                return at;
        }
        return -1;
    }

    // {headers, body} of the next part; null once the body ends.
    async next() {
        const headerEnd = new Uint8Array([13, 10, 13, 10]);
        let open = -1, close = -1;
        for (;;) {
            open = this.find(this.delimiter, this.start);
            if (open >= 0)
                close = this.find(headerEnd, open);
            if (close >= 0)
                break;
            if (!await this.fill())
                return null;
        }
        const text = new TextDecoder().decode(this.bytes.subarray(open + this.delimiter.length, close));
        if (text.startsWith("--"))
            return null;
        const headers = new Map();
        for (const line of text.split("\r\n")) {
            const colon = line.indexOf(":");
            if (colon > 0)
                headers.set(line.slice(0, colon).trim().toLowerCase(), line.slice(colon + 1).trim());
        }
        const length = Number(headers.get("content-length"));
        if (!Number.isSafeInteger(length) || length < 0)
            throw new SnapshotFailure("The stream sent a part without its length");
        // Offsets count from start: fill() may move what is unread to the front.
        this.start = close + 4;
        while (this.end - this.start < length) {
            if (!await this.fill())
                return null;
        }
        const body = this.bytes.slice(this.start, this.start + length);
        this.start += length;
        return {headers, body};
    }
}

function screenOf(headers) {
    const match = /^(\d+)x(\d+)$/.exec(headers.get("x-screen-size") || "");
    return match ? {width: Number(match[1]), height: Number(match[2])} : null;
}

// Reads the stream until it ends. Returns "missing" when the server has no stream, "again"
// when it should be asked again at once, "failed" after a failure it has shown.
async function streamFrames(signal) {
    const asked = wantedSize();
    let response;
    try {
        response = await fetchAnswer(streamUrl(asked), signal);
    } catch (error) {
        if (signal.aborted)
            return "aborted";
        failed(error);
        return "failed";
    }
    const type = response.headers.get("Content-Type") || "";
    const boundary = /boundary="?([^";]+)"?/.exec(type);
    if (response.status === 404) {
        response.body && response.body.cancel();
        page.streamMissing = true;
        return "missing";
    }
    page.streamMissing = false;
    if (!response.ok || !type.startsWith("multipart/x-mixed-replace") || boundary === null) {
        failed(await failureOf(response));
        return "failed";
    }

    const reader = response.body.getReader();
    const parts = new PartReader(reader, boundary[1]);
    const started = performance.now();
    let silence = null;
    const quiet = () => {
        clearTimeout(silence);
        silence = setTimeout(() => reader.cancel(), STREAM_SILENCE_MS);
    };
    const stop = () => reader.cancel();
    signal.addEventListener("abort", stop, {once: true});
    page.streamSize = asked;
    // Frames are drawn one at a time; one that comes while another is decoded waits, and a
    // newer one takes its place.
    let waiting = null, drawing = null;
    const drawWaiting = async () => {
        try {
            while (waiting !== null) {
                const {blob, screen} = waiting;
                waiting = null;
                const image = await draw(blob);
                if (!signal.aborted) {
                    page.source = "stream";
                    frameShown(image, screen);
                }
            }
        } catch (error) {
            if (!signal.aborted)
                failed(error);
        } finally {
            drawing = null;
        }
    };
    try {
        quiet();
        for (;;) {
            const part = await parts.next();
            if (signal.aborted)
                return "aborted";
            if (part === null)
                break;
            quiet();
            const partType = part.headers.get("content-type") || "";
            if (partType.startsWith("text/html")) {
                // The program's last part when the screen is gone: its error page.
                failed(failureOfPage(0, new TextDecoder().decode(part.body)));
                return "failed";
            }
            const screen = screenOf(part.headers);
            if (screen === null || !partType.startsWith("image/jpeg"))
                throw new SnapshotFailure("The stream sent a part that is not a screen's picture");
            const reshaped = page.screen === null || page.screen.width !== screen.width ||
                page.screen.height !== screen.height;
            page.screen = screen;
            if (reshaped || !sameSize(asked, wantedSize()))
                layout();
            // A new shape, or the first part of a stream that only told it: ask again.
            if (!sameSize(asked, wantedSize()))
                return "again";
            waiting = {blob: new Blob([part.body], {type: "image/jpeg"}), screen};
            if (drawing === null)
                drawing = drawWaiting();
        }
    } catch (error) {
        if (signal.aborted)
            return "aborted";
        failed(error);
        return "failed";
    } finally {
        clearTimeout(silence);
        signal.removeEventListener("abort", stop);
        reader.cancel().catch(() => {});
        page.streamSize = null;
        if (drawing !== null)
            await drawing;
    }
    if (performance.now() - started >= STREAM_SHORTEST_MS)
        return "again";
    failed(new SnapshotFailure(page.lastFrameAt === null ? "The stream ended before its first frame"
                                                         : "The stream ended"));
    return "failed";
}

// One snapshot at the wanted size, drawn. While the shape is unknown it is asked at full size,
// which tells it.
async function pollOnce(signal) {
    const asked = page.shapeChecked ? wantedSize() : null;
    const response = await fetchAnswer(snapshotUrl(asked), signal);
    const type = response.headers.get("Content-Type") || "";
    if (!response.ok || !type.startsWith("image/jpeg"))
        throw await failureOf(response);
    const blob = await response.blob();
    if (signal.aborted)
        return;
    const image = await draw(blob);
    if (signal.aborted)
        return;
    const screen = asked === null || asked.full
        ? {width: image.naturalWidth, height: image.naturalHeight}
        : page.screen;
    page.source = "polling";
    frameShown(image, screen);
}

// Polls at the chosen rate until the stream is worth another try.
async function pollFrames(signal) {
    for (;;) {
        const started = performance.now();
        let ok = true;
        try {
            await pollOnce(signal);
        } catch (error) {
            if (signal.aborted)
                return;
            ok = false;
            failed(error);
        }
        if (signal.aborted)
            return;
        // A stream that failed is tried again once a snapshot comes through; a missing one
        // now and then.
        if (ok && !page.streamMissing)
            return;
        if (page.streamMissing && performance.now() >= page.streamTryAt)
            return;
        const interval = Math.max(1000 / Number(fpsChoice.value), ok ? 0 : RETRY_MS);
        await delay(Math.max(0, started + interval - performance.now()), signal);
        if (signal.aborted)
            return;
    }
}

async function run(signal) {
    while (!signal.aborted) {
        if (performance.now() >= page.streamTryAt) {
            const outcome = await streamFrames(signal);
            if (signal.aborted)
                return;
            if (outcome === "again")
                continue;
            if (outcome === "missing") {
                page.streamTryAt = performance.now() + STREAM_RETRY_MS;
                update();
            } else {
                page.streamTryAt = performance.now() + RETRY_MS;
                await delay(RETRY_MS, signal);
            }
        }
        await pollFrames(signal);
    }
}

// Stops what runs and, unless paused or out of sight, starts again with the current choices.
function restart() {
    if (page.run !== null)
        page.run.abort();
    page.run = null;
    if (page.paused || document.hidden)
        return;
    const controller = new AbortController();
    page.run = controller;
    run(controller.signal).catch(failed);
}

async function refreshNow() {
    const controller = new AbortController();
    try {
        await pollOnce(controller.signal);
    } catch (error) {
        failed(error);
    }
}

function rememberChoices() {
    const query = new URLSearchParams({
        size: sizeChoice.value,
        fps: fpsChoice.value,
        view: viewChoice.value,
        shortcut: shortcutChoice.checked ? "on" : "off",
    });
    history.replaceState(null, "", `?${query}`);
}

// The choices can come in the page's own address: /?size=640&fps=5&view=actual&shortcut=off.
function readChoices() {
    const query = new URLSearchParams(location.search);
    if (query.get("shortcut") === "off")
        shortcutChoice.checked = false;
    for (const [name, choice] of [["size", sizeChoice], ["fps", fpsChoice], ["view", viewChoice]]) {
        const value = query.get(name);
        if (value !== null && [...choice.options].some(option => option.value === value))
            choice.value = value;
    }
}

// The stream is asked again when the size it should have changed; a poll takes the new size
// by itself.
let settle = null;
function sizeMayHaveChanged() {
    layout();
    clearTimeout(settle);
    settle = setTimeout(() => {
        if (page.source === "stream" && page.run !== null && page.streamSize !== null &&
            !sameSize(page.streamSize, wantedSize()))
            restart();
    }, RESIZE_SETTLE_MS);
}

function toggleFullscreen() {
    if (document.fullscreenElement)
        document.exitFullscreen().catch(() => {});
    else
        viewer.requestFullscreen().catch(error => failed(new SnapshotFailure(
            `Fullscreen was refused: ${error.message}`)));
}

for (const choice of [sizeChoice, fpsChoice]) {
    choice.addEventListener("change", () => {
        rememberChoices();
        restart();
    });
}
shortcutChoice.addEventListener("change", rememberChoices);
viewChoice.addEventListener("change", () => {
    rememberChoices();
    sizeMayHaveChanged();
});
pauseButton.addEventListener("click", () => {
    page.paused = !page.paused;
    update();
    restart();
});
refreshButton.addEventListener("click", refreshNow);
fullscreenButton.addEventListener("click", toggleFullscreen);
leaveFullscreenButton.addEventListener("click", toggleFullscreen);
document.addEventListener("keydown", event => {
    const typing = event.target.closest && event.target.closest("input, select, textarea");
    if (event.key === "f" && shortcutChoice.checked && !typing && !event.ctrlKey && !event.metaKey && !event.altKey) {
        event.preventDefault();
        toggleFullscreen();
    }
});
document.addEventListener("fullscreenchange", () => {
    const full = document.fullscreenElement === viewer;
    fullscreenButton.setAttribute("aria-pressed", String(full));
    leaveFullscreenButton.hidden = !full;
});
new ResizeObserver(sizeMayHaveChanged).observe(viewer);
viewer.addEventListener("scroll", placeBadges);
// A page nobody looks at asks for nothing.
document.addEventListener("visibilitychange", restart);
setInterval(update, 1000);

readChoices();
layout();
update();
restart();
