#pragma once

// What the scripted platform and its tests agree on.

// The environment variable naming the steps to fail, entries separated by commas, each
// STEP[:memory][@FIRST[-LAST]]. ":memory" fails the step as one that found no memory does:
// with errno ENOMEM. "@N" fails only the Nth time the step is reached, "@N-M" the Nth to the
// Mth; without it, every time.
// The snapshot's steps: capture, bitmap (a redraw's target), view, stream, roster, translate,
// buffer, write. capture also fails the stream's bitmap for a capture, and the stream adds the
// read into it: read (fails), resize (refused: the screen grew under it), resize-error (fails,
// the screen grown), resize-again (fails as a second size change in a row); and the wait for a
// change: wait (fails), still (nothing changed in time), new-size (the screen grew).
constexpr const char* kScriptVariable = "GLIMMERPANE_SCRIPT";
constexpr const char* kOutOfMemory = ":memory";

// The screen's size until a script changes it; each change makes it one pixel larger each way.
constexpr int kScriptedWidth = 8, kScriptedHeight = 6;

// The bytes the scripted translator writes as the encoded image.
constexpr char kScriptedBody[] = "\xFF\xD8scripted image\xFF\xD9";

// The byte that fills the readable page of the body that standard output only partly takes.
constexpr unsigned char kBodyByte = 0x5A;
