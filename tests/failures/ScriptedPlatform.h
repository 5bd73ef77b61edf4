#pragma once

// What the scripted platform and its tests agree on.

// The environment variable naming the step to fail: capture, bitmap, view, stream, roster,
// translate, buffer or write. "<step>:memory" fails the step as one that found no memory does:
// with errno ENOMEM.
constexpr const char* kScriptVariable = "GLIMMERPANE_SCRIPT";
constexpr const char* kOutOfMemory = ":memory";

// The bytes the scripted translator writes as the encoded image.
constexpr char kScriptedBody[] = "\xFF\xD8scripted image\xFF\xD9";

// The byte that fills the readable page of the body that standard output only partly takes.
constexpr unsigned char kBodyByte = 0x5A;
