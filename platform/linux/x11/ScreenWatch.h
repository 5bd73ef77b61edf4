#pragma once

#include <SupportDefs.h>
#include <xcb/xcb.h>

#include "ScreenCapture.h"
#include "XConnection.h"

// Watches the root window of a connection for what changes the picture of the screen: its
// pixels (DAMAGE, which of them taken with the damage away into an XFixes region and fetched
// in the same round trip as the pointer's place where the server has XFixes regions), its
// cursor's shape (XFixes cursor notifications), the pointer's place (asked
// for every kPointerPollMs while waiting: X tells no client of every move) and its size
// (configure notifications). Starting is under the connection's deadline, which the capture
// sets for each wait; each round trip of a wait after that gets the capture's deadline anew.
class ScreenWatch {
public:
    static constexpr int kPointerPollMs = 20;

    // answerMilliseconds: how long the server has for each answer in a wait.
    explicit ScreenWatch(XConnection& connection,
                         int64 answerMilliseconds = Deadline::kCaptureMilliseconds);
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    // As BScreen::WaitForChange: the first call starts watching and reports every change.
    // *damaged: the areas DAMAGE told, each clipped to the screen, their bounding box when
    // the server sends more than ScreenAreas holds; the whole screen at the first call, at a
    // new size, and where the server has no DAMAGE or no XFixes regions. With damaged null the
    // rectangles are not fetched.
    status_t Wait(bigtime_t timeout, uint32* changes, ScreenAreas* damaged);

    // The root's size as last told; the connection's until watching starts.
    int32 Width() const { return fWidth; }
    int32 Height() const { return fHeight; }
    // The root's size as the server told it otherwise: the configure events already queued
    // may still tell the sizes it had before.
    void SetSize(int32 width, int32 height) {
        fWidth = width;
        fHeight = height;
    }

private:
    status_t Start();
    // The changes the queued events tell; reads what the socket holds without blocking.
    uint32 TakeEvents();
    status_t AskPointer(bool* moved);
    // Takes the damage away, into fRegion and asking for its rectangles when fetch is true,
    // without waiting.
    status_t SendTakeDamage(bool fetch);
    // The answer to SendTakeDamage into *damaged.
    status_t TakeDamage(ScreenAreas* damaged);

    XConnection& fConnection;
    int64 fAnswerMilliseconds;
    bool fStarted = false;
    // Zero when the server has no DAMAGE: then the pixels count as changed at every call.
    uint32 fDamage = 0;
    uint8 fDamageEvent = 0;
    // The XFixes region the damage is taken into; zero without XFixes 2.0.
    uint32 fRegion = 0;
    // The fetch of fRegion sent and not yet answered.
    bool fFetching = false;
    unsigned int fFetchSequence = 0;
    // A damage event that came after the damage was taken away this wait: the next wait
    // reports the pixels changed at once, as no other event comes until the damage is taken.
    bool fDamageLeft = false;
    bool fCursorEvents = false;
    uint8 fXFixesEvent = 0;
    int16 fPointerX = 0;
    int16 fPointerY = 0;
    int32 fWidth;
    int32 fHeight;
};
