#pragma once

#include <string>

#include "XClient.h"

// A picture the size of the root window, drawn off screen and then made the root's background,
// which the server keeps after the client has gone.
class RootCanvas {
public:
    explicit RootCanvas(XClient& client);

    int Width() const { return fWidth; }
    int Height() const { return fHeight; }

    void Fill(int x, int y, int width, int height, Rgb colour);
    // One line in the server's "fixed" font, its baseline at y, on a filled box behind it.
    void Text(int x, int y, const std::string& text, Rgb colour, Rgb background);
    // How wide a line is in the font; Ascent and Descent are its height above and below the
    // baseline.
    int TextWidth(const std::string& text) const;
    int Ascent() const { return fAscent; }
    int Descent() const { return fDescent; }

    // Makes the picture the root's background and repaints the root with it.
    void Show();

private:
    void UseColours(Rgb foreground, Rgb background);

    XClient& fClient;
    int fWidth, fHeight;
    XPixmap fPixmap;
    XFont fFont;
    XGc fGc;
    int fAscent = 0, fDescent = 0, fCharWidth = 0;
};
