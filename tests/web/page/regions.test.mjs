// The stream's region parts: how their headers are read, how they are put together into frames,
// and how the frames wait to be drawn.
import assert from "node:assert/strict";
import {test} from "node:test";

import {RegionError, RegionFrames, isKeepAlive, regionOf} from "../../../web/page/regions.js";
import {FrameQueue} from "../../../web/page/transport.js";

const headers = (region, left) => new Map([
    ["content-type", "image/jpeg"],
    ...(region === undefined ? [] : [["x-region", region]]),
    ...(left === undefined ? [] : [["x-regions-left", String(left)]]),
]);
const body = name => new TextEncoder().encode(name);
const names = frame => frame && frame.map(part => new TextDecoder().decode(part.body));
const ASKED = {width: 640, height: 480};

test("a region's headers, read or refused", () => {
    assert.equal(regionOf(headers()), null);
    assert.deepEqual(regionOf(headers("16,32,48,64", 2)), {x: 16, y: 32, width: 48, height: 64, left: 2});
    assert.equal(isKeepAlive(regionOf(headers("0,0,0,0", 0))), true);
    assert.equal(isKeepAlive(regionOf(headers("0,0,640,480", 0))), false);
    for (const [region, left] of [["16,32,48", 0], ["16,32,48,64,1", 0], ["-16,32,48,64", 0],
                                  ["16, 32,48,64", 0], ["a,b,c,d", 0], ["16,32,48,64", undefined],
                                  ["16,32,48,64", "-1"], ["16,32,48,64", "x"]])
        assert.throws(() => regionOf(headers(region, left)), RegionError, `${region} ${left}`);
});

test("a frame's parts are held until its last, then given together in order", () => {
    const frames = new RegionFrames(ASKED);
    assert.deepEqual(names(frames.take(headers("0,0,640,480", 0), body("whole"))), ["whole"]);
    assert.equal(frames.take(headers("16,16,32,32", 2), body("a")), null);
    assert.equal(frames.take(headers("624,464,16,16", 1), body("b")), null);
    const frame = frames.take(headers("0,0,16,16", 0), body("c"));
    assert.deepEqual(names(frame), ["a", "b", "c"]);
    assert.deepEqual(frame.map(({whole, x, y, width, height}) => [whole, x, y, width, height]),
                     [[false, 16, 16, 32, 32], [false, 624, 464, 16, 16], [false, 0, 0, 16, 16]]);
    // Cut at the picture's right and bottom edges: no longer a multiple of 16, still inside.
    const clipped = new RegionFrames({width: 600, height: 450});
    clipped.take(headers("0,0,600,450", 0), body("whole"));
    assert.deepEqual(names(clipped.take(headers("592,448,8,2", 0), body("edge"))), ["edge"]);
});

test("a region before any whole part, or outside the picture, is refused", () => {
    for (const region of ["16,16,32,32", "0,0,16,16", "0,0,320,240"]) {
        const frames = new RegionFrames(ASKED);
        assert.throws(() => frames.take(headers(region, 0), body("r")),
                      /before its whole picture/, region);
    }
    for (const region of ["624,464,32,16", "0,470,16,16", "640,0,16,16", "16,16,0,16"]) {
        const frames = new RegionFrames(ASKED);
        frames.take(headers("0,0,640,480", 0), body("whole"));
        assert.throws(() => frames.take(headers(region, 0), body("r")), RegionError, region);
    }
});

test("a whole part in a frame takes the place of the parts before it", () => {
    const frames = new RegionFrames(ASKED);
    frames.take(headers("0,0,640,480", 0), body("first"));
    frames.take(headers("16,16,32,32", 1), body("a"));
    assert.deepEqual(names(frames.take(headers("0,0,640,480", 0), body("whole"))), ["whole"]);
});

test("a new shape: the stream asked again gives a whole part of the new size first", () => {
    const frames = new RegionFrames({width: 480, height: 640});
    assert.throws(() => frames.take(headers("0,0,640,480", 0), body("old")), RegionError);
    assert.deepEqual(names(frames.take(headers("0,0,480,640", 0), body("new"))), ["new"]);
    assert.deepEqual(names(frames.take(headers("464,624,16,16", 0), body("r"))), ["r"]);
});

test("a keep-alive between frames is taken, within a frame refused", () => {
    const frames = new RegionFrames(ASKED);
    frames.take(headers("0,0,640,480", 0), body("whole"));
    frames.keepAlive();
    frames.take(headers("16,16,32,32", 1), body("a"));
    assert.throws(() => frames.keepAlive(), /before its last region/);
});

test("without X-Region every part is a whole picture, and regions after it are refused", () => {
    const frames = new RegionFrames(ASKED);
    for (const name of ["one", "two"])
        assert.deepEqual(frames.take(headers(), body(name)),
                         [{body: body(name), whole: true, x: 0, y: 0, width: null, height: null}]);
    assert.throws(() => frames.take(headers("16,16,32,32", 0), body("a")), /before its whole picture/);
});

// A draw that finishes only when told, so frames can come while one is decoded.
function heldDraws() {
    const draws = [];
    const draw = parts => new Promise(done => draws.push({parts: names(parts), done}));
    return {draws, draw};
}

const part = (name, whole = false) => ({body: body(name), whole});

test("frames that come while one is drawn are drawn next, together and in order", async () => {
    const {draws, draw} = heldDraws();
    const shown = [];
    const queue = new FrameQueue(draw, (picture, screen) => shown.push([picture, screen]),
                                 error => assert.fail(error));
    queue.offer([part("whole", true)], "s1");
    queue.offer([part("a"), part("b")], "s2");
    queue.offer([part("c")], "s3");
    await Promise.resolve();
    assert.deepEqual(draws.map(d => d.parts), [["whole"]]);
    draws[0].done("p1");
    await new Promise(setImmediate);
    assert.deepEqual(draws.map(d => d.parts), [["whole"], ["a", "b", "c"]]);
    draws[1].done("p2");
    await queue.settled();
    assert.deepEqual(shown, [["p1", "s1"], ["p2", "s3"]]);
});

test("a whole part waiting drops what waits before it; a failure is told and drops the rest", async () => {
    const {draws, draw} = heldDraws();
    const failures = [];
    const queue = new FrameQueue(draw, () => {}, error => failures.push(error.message));
    queue.offer([part("first", true)], null);
    queue.offer([part("a")], null);
    queue.offer([part("b"), part("whole", true), part("c")], null);
    queue.offer([part("d")], null);
    draws[0].done();
    await new Promise(setImmediate);
    assert.deepEqual(draws[1].parts, ["whole", "c", "d"]);

    const failing = new FrameQueue(() => Promise.reject(new Error("cut")), () => {},
                                   error => failures.push(error.message));
    failing.offer([part("x", true)], null);
    failing.offer([part("y")], null);
    await failing.settled();
    assert.deepEqual(failures, ["cut"]);
    assert.deepEqual(failing.waiting, []);
});
