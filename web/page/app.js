"use strict";

// Shows the live screen: one snapshot at a time, the next asked for only once the last has been
// drawn, at the chosen size and no faster than the chosen rate.

const PROGRAM = "/cgi-bin/glimmerpane";
// After a failure the page asks again, but not faster than this.
const RETRY_MS = 1000;

const sizeChoice = document.getElementById("size");
const rateChoice = document.getElementById("rate");
const liveImage = document.getElementById("screen");
const fullLink = document.getElementById("full");
const failure = document.getElementById("failure");
const failureMessage = document.getElementById("failure-message");
const refreshed = document.getElementById("refreshed");
const roundTrip = document.getElementById("round-trip");
const naturalSize = document.getElementById("natural-size");

// Height over width of the screen, known after the first full-size snapshot. The program makes
// "?W" W x 3/4 W whatever the screen's shape, so the page asks for both sides instead.
let screenAspect = null;
let busy = false;
let askedWhileBusy = false;
let timer = null;
let shownUrl = null;

class SnapshotFailure extends Error {}

function snapshotUrl(size) {
    if (size === "full")
        return PROGRAM;
    const width = Number(size);
    const height = Math.max(1, Math.round(width * screenAspect));
    // "+" separates the program's words; a "=" anywhere would make it a form with no words.
    return `${PROGRAM}?${width}+${height}`;
}

// The error page names the failure in its text; Apache's own pages do the same in theirs.
async function failureOf(response) {
    const page = new DOMParser().parseFromString(await response.text(), "text/html");
    const heading = page.querySelector("h1");
    const title = heading ? heading.textContent.trim() : "";
    if (heading)
        heading.remove();
    const text = (page.body ? page.body.textContent : "").replace(/\s+/g, " ").trim();
    const what = [title, text].filter(Boolean).join(": ");
    return new SnapshotFailure(`HTTP ${response.status}` + (what ? ` — ${what}` : ""));
}

async function fetchSnapshot(size) {
    let response;
    try {
        response = await fetch(snapshotUrl(size), {cache: "no-store"});
    } catch (error) {
        throw new SnapshotFailure("No answer from the web server");
    }
    const type = response.headers.get("Content-Type") || "";
    if (!response.ok || !type.startsWith("image/jpeg"))
        throw await failureOf(response);
    return response.blob();
}

function show(blob) {
    const url = URL.createObjectURL(blob);
    return new Promise((resolve, reject) => {
        liveImage.onload = resolve;
        liveImage.onerror = () =>
            reject(new SnapshotFailure("The snapshot is not a picture the browser can show"));
        liveImage.src = url;
    }).finally(() => {
        if (shownUrl)
            URL.revokeObjectURL(shownUrl);
        shownUrl = url;
    });
}

function showSnapshot(milliseconds) {
    failure.hidden = true;
    fullLink.hidden = false;
    const width = liveImage.naturalWidth, height = liveImage.naturalHeight;
    liveImage.dataset.naturalSize = `${width}x${height}`;
    refreshed.textContent = `Refreshed ${new Date().toLocaleTimeString()}`;
    roundTrip.textContent = `round trip ${Math.round(milliseconds)} ms`;
    naturalSize.textContent = `${width} × ${height}`;
}

function showFailure(message) {
    fullLink.hidden = true;
    failure.hidden = false;
    failureMessage.textContent = message;
    refreshed.textContent = `Failed ${new Date().toLocaleTimeString()}`;
    roundTrip.textContent = "";
    naturalSize.textContent = "";
}

// Until the screen's shape is known the page takes one full-size snapshot, drawn at the chosen
// width like the rest.
async function refresh() {
    busy = true;
    const chosen = sizeChoice.value;
    const size = screenAspect === null ? "full" : chosen;
    const started = performance.now();
    let failed = false;
    try {
        await show(await fetchSnapshot(size));
        if (size === "full")
            screenAspect = liveImage.naturalHeight / liveImage.naturalWidth;
        showSnapshot(performance.now() - started);
    } catch (error) {
        failed = true;
        showFailure(error instanceof SnapshotFailure ? error.message : String(error));
    }
    busy = false;
    const wantsAnother = askedWhileBusy || (size !== chosen && !failed);
    askedWhileBusy = false;
    schedule(started, wantsAnother ? 0 : null, failed);
}

function schedule(started, delay, failed) {
    clearTimeout(timer);
    timer = null;
    if (delay === null) {
        if (rateChoice.value === "paused" || document.hidden)
            return;
        const interval = Math.max(Number(rateChoice.value), failed ? RETRY_MS : 0);
        delay = Math.max(0, started + interval - performance.now());
    }
    timer = setTimeout(refresh, delay);
}

// A change asks for a snapshot at once, or right after the one on its way.
function askNow() {
    if (busy) {
        askedWhileBusy = true;
        return;
    }
    schedule(performance.now(), 0, false);
}

function displayWidth() {
    const size = sizeChoice.value;
    liveImage.style.width = size === "full" ? "" : `${size}px`;
}

function rememberChoices() {
    const query = new URLSearchParams({size: sizeChoice.value, rate: rateChoice.value});
    history.replaceState(null, "", `?${query}`);
}

// The choices can come in the page's own address: /?size=320&rate=5000.
function readChoices() {
    const query = new URLSearchParams(location.search);
    for (const [name, choice] of [["size", sizeChoice], ["rate", rateChoice]]) {
        const value = query.get(name);
        if (value !== null && [...choice.options].some(option => option.value === value))
            choice.value = value;
    }
}

sizeChoice.addEventListener("change", () => {
    displayWidth();
    rememberChoices();
    askNow();
});
rateChoice.addEventListener("change", () => {
    rememberChoices();
    if (!busy)
        schedule(performance.now(), rateChoice.value === "paused" ? null : 0, false);
});
// A page nobody looks at asks for nothing.
document.addEventListener("visibilitychange", () => {
    if (!document.hidden && rateChoice.value !== "paused")
        askNow();
});

readChoices();
displayWidth();
askNow();
