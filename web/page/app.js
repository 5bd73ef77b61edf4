// Shows the live screen: the transport brings the frames, the view shows them, and the controls
// here steer both. The choices are kept in the page's address.

import {ScreenTransport} from "./transport.js";
import {ScreenView} from "./view.js";

// Window sizes settle before the stream is asked again at the new size.
const RESIZE_SETTLE_MS = 400;

const sizeChoice = document.getElementById("size");
const fpsChoice = document.getElementById("fps");
const viewChoice = document.getElementById("view");
const shortcutChoice = document.getElementById("shortcut");

const view = new ScreenView();
let paused = false;
// "whole" or "regions": what the stream's parts are, from the page's address.
let partsChoice = "whole";

// The picture's size to ask for, in the screen's shape; null while the shape is unknown.
// "full" is the screen's own size, which the programs give without a redraw.
function chosenSize(screen) {
    if (screen === null)
        return null;
    const full = {width: screen.width, height: screen.height, full: true};
    const choice = sizeChoice.value;
    let width;
    if (choice === "full") {
        return full;
    } else if (choice === "auto") {
        // The size it is shown at, in device pixels, but never more than the screen has.
        width = Math.round(view.shownSize(screen).width * (window.devicePixelRatio || 1));
        if (width >= screen.width)
            return full;
    } else {
        width = Number(choice);
    }
    return {width, height: Math.max(1, Math.round(width * screen.height / screen.width))};
}

const transport = new ScreenTransport({
    draw: blob => view.draw(blob),
    drawParts: parts => view.drawParts(parts),
    chosenFps: () => fpsChoice.value,
    wantedSize: chosenSize,
    regions: () => partsChoice === "regions",
});

transport.addEventListener("frame", event => {
    view.source = event.detail.source;
    view.frameShown(event.detail.screen, event.detail.picture);
});
transport.addEventListener("alive", () => view.alive());
transport.addEventListener("failed", event => view.failed(event.detail.failure));
transport.addEventListener("stale", event => {
    view.staleMs = event.detail.ageMs;
    view.update();
});
transport.addEventListener("behind", event => {
    view.behindMs = event.detail.ms;
    view.update();
});
transport.addEventListener("slowed", event => {
    view.slowed = event.detail;
    view.update();
});
transport.addEventListener("source", event => {
    view.source = event.detail.source;
    view.pollReason = event.detail.reason;
    view.update();
});

// Stops what runs and, unless paused or out of sight, starts again with the current choices.
function restart() {
    transport.stop();
    if (!paused && !document.hidden)
        transport.start();
}

function rememberChoices() {
    const query = new URLSearchParams({
        size: sizeChoice.value,
        fps: fpsChoice.value,
        view: viewChoice.value,
        shortcut: shortcutChoice.checked ? "on" : "off",
    });
    if (partsChoice === "regions")
        query.set("parts", "regions");
    history.replaceState(null, "", `?${query}`);
}

// The choices can come in the page's own address: /?size=640&fps=5&view=actual&shortcut=off.
// parts=regions reads the stream of changed regions: far fewer bytes where little changes (a
// slow link), from a capture its viewers share as whole frames' viewers share theirs.
function readChoices() {
    const query = new URLSearchParams(location.search);
    partsChoice = query.get("parts") === "regions" ? "regions" : "whole";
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
    view.layout();
    clearTimeout(settle);
    settle = setTimeout(() => {
        if (transport.streamWantsAnotherSize())
            restart();
    }, RESIZE_SETTLE_MS);
}

for (const choice of [sizeChoice, fpsChoice]) {
    choice.addEventListener("change", () => {
        rememberChoices();
        transport.resetSlowing();
        restart();
    });
}
shortcutChoice.addEventListener("change", rememberChoices);
viewChoice.addEventListener("change", () => {
    rememberChoices();
    sizeMayHaveChanged();
});
document.getElementById("pause").addEventListener("click", () => {
    paused = !paused;
    view.paused = paused;
    view.update();
    restart();
});
document.getElementById("refresh").addEventListener("click", () => transport.refreshOnce());
document.getElementById("fullscreen").addEventListener("click", () => view.toggleFullscreen());
document.getElementById("leave-fullscreen")
    .addEventListener("click", () => view.toggleFullscreen());
document.addEventListener("keydown", event => {
    const typing = event.target.closest && event.target.closest("input, select, textarea");
    if (event.key === "f" && shortcutChoice.checked && !typing && !event.ctrlKey &&
        !event.metaKey && !event.altKey) {
        event.preventDefault();
        view.toggleFullscreen();
    }
});
document.addEventListener("fullscreenchange", () => view.fullscreenChanged());
new ResizeObserver(sizeMayHaveChanged).observe(view.viewer);
view.viewer.addEventListener("scroll", () => view.placeBadges());
// A page nobody looks at asks for nothing.
document.addEventListener("visibilitychange", restart);

readChoices();
view.layout();
view.update();
restart();
