// What the page shows: the picture, fitted or at 1:1, the badges over it, the failure, the
// status line, and the controls' state. A snapshot is shown in the picture element, the
// stream's parts are drawn on the canvas; whichever drew last is in sight.

import {BusyStream, Failure, NoStream} from "./transport.js";

const element = id => document.getElementById(id);

// Whether the JPEG ends with its EOI marker. A CGI response has no length of its own: when
// the program is ended mid-picture, the web server ends the body where the program stopped,
// as if it were whole, and browsers show the rows that came, the rest grey.
function endsWhole(end) {
    return end.length === 2 && end[0] === 0xff && end[1] === 0xd9;
}

async function isWhole(blob) {
    return endsWhole(new Uint8Array(await blob.slice(-2).arrayBuffer()));
}

function rate(fps) {
    return fps === 1 ? "1 frame a second" : `${fps} frames a second`;
}

export class ScreenView {
    constructor() {
        this.image = element("screen");
        this.canvas = element("screen-canvas");
        // The element that holds the last picture drawn; null before the first.
        this.shown = null;
        this.viewer = element("viewer");
        this.badges = element("badges");
        this.pausedBadge = element("paused-badge");
        this.staleBadge = element("stale");
        this.behindBadge = element("behind");
        this.failure = element("failure");
        this.failureMessage = element("failure-message");
        this.stateLine = element("state");
        this.details = element("details");
        this.pauseButton = element("pause");
        this.refreshButton = element("refresh");
        this.fullscreenButton = element("fullscreen");
        this.leaveFullscreenButton = element("leave-fullscreen");
        this.viewChoice = element("view");

        this.screen = null;
        // The object URL the picture shows, revoked once another takes its place.
        this.shownUrl = null;
        this.frames = 0;
        this.hasFrame = false;
        this.staleMs = null;
        this.failureText = null;
        this.paused = false;
        this.source = null;
        this.pollReason = null;
        this.behindMs = 0;
        // What the stream is asked for less of to keep up: {fps, size}, or null.
        this.slowed = null;
        // What the status line last said, so it changes only with the state.
        this.announced = "";
    }

    // The picture's size on the page, in CSS pixels, for the screen's shape.
    shownSize(shape) {
        if (this.viewChoice.value === "actual")
            return {width: shape.width, height: shape.height};
        const style = getComputedStyle(this.viewer);
        const width = this.viewer.clientWidth - parseFloat(style.paddingLeft) -
            parseFloat(style.paddingRight);
        const height = this.viewer.clientHeight - parseFloat(style.paddingTop) -
            parseFloat(style.paddingBottom);
        const scale = Math.max(0, Math.min(width / shape.width, height / shape.height));
        return {
            width: Math.max(1, Math.floor(shape.width * scale)),
            height: Math.max(1, Math.floor(shape.height * scale)),
        };
    }

    layout() {
        this.viewer.classList.toggle("actual", this.viewChoice.value === "actual");
        const image = this.image;
        const shape = this.screen ||
            (image.naturalWidth ? {width: image.naturalWidth, height: image.naturalHeight} : null);
        if (shape === null)
            return;
        const shown = this.shownSize(shape);
        for (const picture of [image, this.canvas]) {
            picture.style.width = `${shown.width}px`;
            picture.style.height = `${shown.height}px`;
        }
        this.placeBadges();
    }

    // The badges stand at the top right of the part of the picture in sight, not of the viewer:
    // a picture narrower or shorter than the viewer leaves bands beside it or above it.
    placeBadges() {
        const viewer = this.viewer;
        const frame = viewer.getBoundingClientRect();
        const inside = {top: frame.top + viewer.clientTop, left: frame.left + viewer.clientLeft};
        inside.right = inside.left + viewer.clientWidth;
        const picture = this.shown === null ? null : this.shown.getBoundingClientRect();
        const top = picture ? Math.max(picture.top, inside.top) : inside.top;
        const right = picture ? Math.min(picture.right, inside.right) : inside.right;
        // An absolute box in a scrolled viewer is placed in the scrolled content.
        this.badges.style.top = `${top - inside.top + viewer.scrollTop}px`;
        this.badges.style.left = `${right - inside.left + viewer.scrollLeft}px`;
    }

    // Draws the JPEG in the one picture element: decoded first, apart, so the old picture
    // stays until the new one is whole; then the element's source is swapped to it, which
    // shows at once, and the old source's URL is let go.
    async draw(blob) {
        if (!await isWhole(blob))
            throw new Failure("The picture came cut short");
        const url = URL.createObjectURL(blob);
        const decoded = new Image();
        decoded.src = url;
        try {
            await decoded.decode();
        } catch {
            URL.revokeObjectURL(url);
            throw new Failure("The picture is not one the browser can show");
        }
        this.image.src = url;
        if (!this.image.complete)
            await this.image.decode().catch(() => {});
        if (this.shownUrl !== null)
            URL.revokeObjectURL(this.shownUrl);
        this.shownUrl = url;
        this.show(this.image);
        return {width: decoded.naturalWidth, height: decoded.naturalHeight};
    }

    // Draws the stream's parts on the canvas in one go: all are decoded first, so the canvas
    // changes only once every region of the frames is ready. A whole part sets the canvas's
    // size; a part without a region is a whole picture of its JPEG's size.
    async drawParts(parts) {
        if (!parts.every(part => endsWhole(part.body.subarray(-2))))
            throw new Failure("The picture came cut short");
        const decoded = await Promise.allSettled(
            parts.map(part => createImageBitmap(new Blob([part.body], {type: "image/jpeg"}))));
        const bitmaps = decoded.filter(result => result.status === "fulfilled")
            .map(result => result.value);
        try {
            if (bitmaps.length < parts.length)
                throw new Failure("The picture is not one the browser can show");
            if (parts.some((part, i) => part.width !== null && (bitmaps[i].width !== part.width ||
                                                               bitmaps[i].height !== part.height)))
                throw new Failure("The stream sent a region whose picture is not its size");
            const canvas = this.canvas;
            const context = canvas.getContext("2d");
            parts.forEach((part, i) => {
                const bitmap = bitmaps[i];
                if (part.whole && (canvas.width !== bitmap.width || canvas.height !== bitmap.height)) {
                    canvas.width = bitmap.width;
                    canvas.height = bitmap.height;
                }
                context.drawImage(bitmap, part.x, part.y);
            });
        } finally {
            for (const bitmap of bitmaps)
                bitmap.close();
        }
        this.show(this.canvas);
        return {width: this.canvas.width, height: this.canvas.height};
    }

    show(picture) {
        if (this.shown === picture)
            return;
        this.shown = picture;
        this.image.hidden = picture !== this.image;
        this.canvas.hidden = picture !== this.canvas;
    }

    // The stream said the screen is there, with nothing new: the picture is not stale.
    alive() {
        if (this.staleMs === null)
            return;
        this.staleMs = null;
        this.update();
    }

    // A frame is on screen: the page is live again, whatever it said before.
    frameShown(screen, picture) {
        this.screen = screen;
        this.hasFrame = true;
        this.staleMs = null;
        this.failureText = null;
        this.frames++;
        document.body.dataset.frames = String(this.frames);
        this.layout();
        this.details.textContent = `screen ${screen.width} × ${screen.height}, picture ` +
            `${picture.width} × ${picture.height}`;
        this.update();
    }

    failed(failure) {
        this.failureText = failure.message;
        this.update();
    }

    // Shows what state the page is in. The status line is a live region: it changes only when
    // the state does, not at every frame.
    update() {
        const stale = this.staleMs !== null;
        const hasPicture = this.shown !== null;

        // Paused, the picture is old by choice: "Paused" says so alone.
        this.staleBadge.hidden = !stale || this.paused;
        if (stale)
            this.staleBadge.textContent = `updated ${Math.floor(this.staleMs / 1000)} s ago`;
        const behind = this.behindMs > 0 && !stale && !this.paused && this.failureText === null;
        this.behindBadge.hidden = !behind;
        if (behind)
            this.behindBadge.textContent = `behind by ${Math.round(this.behindMs / 1000)} s`;
        this.pausedBadge.hidden = !this.paused;
        this.refreshButton.hidden = !this.paused;
        this.pauseButton.setAttribute("aria-pressed", String(this.paused));

        this.failure.hidden = this.failureText === null;
        this.failureMessage.textContent = this.failureText || "";
        this.viewer.classList.toggle("failed", this.failureText !== null && hasPicture);

        let state, text;
        if (this.paused) {
            state = "paused";
            text = "Paused";
        } else if (this.failureText !== null) {
            state = "failed";
            text = `Failed: ${this.failureText}`;
        } else if (!this.hasFrame) {
            state = "connecting";
            text = "Connecting";
        } else if (stale) {
            state = "stale";
            text = "No new picture: the last one is shown";
        } else if (behind) {
            state = "behind";
            text = "Behind: the pictures come late";
        } else if (this.source === "polling" && this.pollReason instanceof NoStream) {
            state = "live";
            text = "Live, one picture at a time (the server has no stream)";
        } else if (this.source === "polling" && this.pollReason instanceof BusyStream) {
            state = "live";
            text = "Live, one picture at a time (the stream has all the viewers it takes; " +
                `it is tried again in ${Math.ceil(this.pollReason.retryAfterMs / 1000)} s)`;
        } else if (this.source === "stream" && this.slowed !== null) {
            state = "live";
            const size = this.slowed.size;
            const what = `${size ? `${size.width} × ${size.height} and ` : ""}${rate(this.slowed.fps)}`;
            text = this.slowed.up ? `Live, back up to ${what} as it keeps up`
                : `Live, at ${what} to keep up`;
        } else {
            // A snapshot after the stream failed only shows that the screen is back: the stream
            // is asked again at once.
            state = "live";
            text = "Live";
        }
        this.placeBadges();
        document.body.dataset.state = state;
        document.body.dataset.source = this.source || "";
        if (text !== this.announced) {
            this.announced = text;
            this.stateLine.textContent = text;
        }
    }

    fullscreenChanged() {
        const full = document.fullscreenElement === this.viewer;
        this.fullscreenButton.setAttribute("aria-pressed", String(full));
        this.leaveFullscreenButton.hidden = !full;
    }

    toggleFullscreen() {
        if (document.fullscreenElement)
            document.exitFullscreen().catch(() => {});
        else
            this.viewer.requestFullscreen().catch(error => this.failed(
                new Failure(`Fullscreen was refused: ${error.message}`)));
    }
}
