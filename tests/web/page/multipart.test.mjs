// The page's multipart reader against streams recorded from glimmerpane-stream on Xvfb, fed
// whole, a byte at a time, and cut in two and in three at every place around the boundaries
// and headers: every way gives the same parts.
import assert from "node:assert/strict";
import {readFileSync} from "node:fs";
import {test} from "node:test";

import {MultipartError, MultipartReader, partsOf} from "../../../web/page/multipart.js";

const BOUNDARY = "glimmerpane-frame";
const recorded = name => new Uint8Array(readFileSync(new URL(`../streams/${name}`, import.meta.url)));
// Three frames of a 320 x 200 screen at 32 x 20; the recording was cut off, with no closing
// delimiter.
const frames = recorded("frames.multipart");
// Two frames, then the error page when the X server went away, then the closing delimiter.
const errorPage = recorded("error-page.multipart");
const text = bytes => new TextDecoder().decode(bytes);
const bytesOf = string => new TextEncoder().encode(string);

// The parts the pieces give, in order, and whether the closing delimiter came.
function read(pieces) {
    const reader = new MultipartReader(BOUNDARY);
    const parts = pieces.flatMap(piece => reader.push(piece));
    return {parts, closed: reader.closed};
}

function summary({parts, closed}) {
    return {
        closed,
        parts: parts.map(part => ({
            headers: Object.fromEntries(part.headers),
            length: part.body.length,
            head: Array.from(part.body.subarray(0, 2)),
            tail: Array.from(part.body.subarray(-2)),
        })),
    };
}

const jpeg = {
    headers: {"content-type": "image/jpeg", "content-length": "677", "x-screen-size": "320x200"},
    length: 677,
    head: [0xff, 0xd8],
    tail: [0xff, 0xd9],
};

test("a recorded stream read whole gives its frames, each a whole JPEG", () => {
    assert.deepEqual(summary(read([frames])), {closed: false, parts: [jpeg, jpeg, jpeg]});
});

test("the error page comes as the last part, and the closing delimiter ends the stream", () => {
    const {parts, closed} = read([errorPage, bytesOf("--glimmerpane-frame\r\nContent-Length: 0\r\n\r\n")]);
    assert.equal(closed, true);
    assert.deepEqual(parts.map(part => part.headers.get("content-type")),
                     ["image/jpeg", "image/jpeg", "text/html"]);
    assert.deepEqual(parts.map(part => part.body.length), [657, 657, 144]);
    assert.match(text(parts[2].body), /<h1>operation failed<\/h1>\ncan not get sccreen shot: Broken pipe/);
});

test("a byte at a time gives the same parts", () => {
    for (const stream of [frames, errorPage]) {
        const bytes = Array.from(stream, (_, i) => stream.subarray(i, i + 1));
        assert.deepEqual(summary(read(bytes)), summary(read([stream])));
    }
});

test("cut in two anywhere gives the same parts", () => {
    for (const stream of [frames, errorPage]) {
        const whole = summary(read([stream]));
        for (let cut = 0; cut <= stream.length; cut++)
            assert.deepEqual(summary(read([stream.subarray(0, cut), stream.subarray(cut)])), whole,
                             `cut at ${cut}`);
    }
});

// Every pair of cuts within the second part's delimiter and headers, and across the body's end
// before them.
test("cut in three around a boundary and its headers gives the same parts", () => {
    for (const stream of [frames, errorPage]) {
        const whole = summary(read([stream]));
        const second = text(stream).indexOf("--glimmerpane-frame", 1);
        const headersEnd = text(stream).indexOf("\r\n\r\n", second) + 4;
        for (let a = second - 4; a <= headersEnd; a++) {
            for (let b = a; b <= headersEnd + 2; b++) {
                const pieces = [stream.subarray(0, a), stream.subarray(a, b), stream.subarray(b)];
                assert.deepEqual(summary(read(pieces)), whole, `cut at ${a} and ${b}`);
            }
        }
    }
});

test("a body is taken by its length, even when it holds the boundary", () => {
    const body = "--glimmerpane-frame\r\nContent-Length: 3\r\n\r\nabc";
    const stream = `--glimmerpane-frame\r\nContent-Type: text/plain\r\nContent-Length: ${body.length}` +
        `\r\n\r\n${body}\r\n--glimmerpane-frame\r\nContent-Length: 2\r\n\r\nok\r\n--glimmerpane-frame--\r\n`;
    const {parts, closed} = read([bytesOf(stream)]);
    assert.deepEqual(parts.map(part => text(part.body)), [body, "ok"]);
    assert.equal(closed, true);
});

test("a part without a length, or with one that is not a number, is refused", () => {
    for (const header of ["", "Content-Length: \r\n", "Content-Length: 12abc\r\n", "Content-Length: -1\r\n"]) {
        const reader = new MultipartReader(BOUNDARY);
        assert.throws(() => reader.push(bytesOf(`--glimmerpane-frame\r\nContent-Type: image/jpeg\r\n${header}\r\nxx`)),
                      MultipartError, JSON.stringify(header));
    }
});

// A body's reader, as fetch gives it: the chunks given, then its end.
function readerOf(chunks) {
    return new ReadableStream({
        start(controller) {
            for (const chunk of chunks)
                controller.enqueue(chunk);
            controller.close();
        },
    }).getReader();
}

async function collect(chunks) {
    const parts = [];
    for await (const part of partsOf(readerOf(chunks), BOUNDARY))
        parts.push(part);
    return parts;
}

test("a body that ends mid-part gives the whole parts before it and no cut one", async () => {
    const cut = frames.subarray(0, frames.length - 100);
    const parts = await collect([cut.subarray(0, 500), cut.subarray(500)]);
    assert.deepEqual(parts.map(part => part.body.length), [677, 677]);
});

test("nothing after the closing delimiter is read", async () => {
    let pulled = 0;
    const stream = new ReadableStream({
        pull(controller) {
            pulled++;
            controller.enqueue(pulled === 1 ? errorPage : bytesOf("more"));
        },
    }, {highWaterMark: 0});
    const parts = [];
    for await (const part of partsOf(stream.getReader(), BOUNDARY))
        parts.push(part);
    assert.equal(parts.length, 3);
    assert.equal(pulled, 1);
});

test("a part larger than the reader's first room grows it", async () => {
    const body = new Uint8Array(200000).map((_, i) => i % 251);
    const head = bytesOf(`--glimmerpane-frame\r\nContent-Length: ${body.length}\r\n\r\n`);
    const chunks = [head];
    for (let at = 0; at < body.length; at += 7000)
        chunks.push(body.subarray(at, at + 7000));
    chunks.push(bytesOf("\r\n--glimmerpane-frame--\r\n"));
    const parts = await collect(chunks);
    assert.equal(parts.length, 1);
    assert.deepEqual(parts[0].body, body);
});
