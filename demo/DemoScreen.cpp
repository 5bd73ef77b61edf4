// Paints a desktop on the display in DISPLAY, as the root window's background, so that captures
// show something a person recognises: a gradient, a few windows with text, colour bars.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "RootCanvas.h"
#include "XClient.h"

namespace {

struct Box {
    int x, y, width, height;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    auto channel = [t](uint8_t from, uint8_t to) { return uint8_t(from + (to - from) * t + 0.5); };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// The layout is drawn for 640x480 and stretched to the screen; text keeps the font's size.
class Desktop {
public:
    explicit Desktop(RootCanvas& canvas)
        : fCanvas(canvas),
          fScaleX(canvas.Width() / 640.0),
          fScaleY(canvas.Height() / 480.0),
          fLine(canvas.Ascent() + canvas.Descent() + 2) {}

    Box Scaled(int x, int y, int width, int height) const {
        return {int(x * fScaleX), int(y * fScaleY), int(width * fScaleX), int(height * fScaleY)};
    }

    void Background() {
        const Rgb top{18, 32, 78}, bottom{46, 140, 150};
        int height = fCanvas.Height();
        for (int y = 0; y < height; y++)
            fCanvas.Fill(0, y, fCanvas.Width(), 1, Mix(top, bottom, double(y) / height));
    }

    // A framed window with a shadow and a title bar; returns the area inside it.
    Box Window(Box frame, const std::string& title, bool active, Rgb body) {
        const int bar = fLine + 4;
        fCanvas.Fill(frame.x + 5, frame.y + 5, frame.width, frame.height, {10, 16, 30});
        fCanvas.Fill(frame.x, frame.y, frame.width, frame.height, {24, 24, 28});
        Box inside{frame.x + 1, frame.y + 1, frame.width - 2, frame.height - 2};
        Rgb barColour = active ? Rgb{52, 96, 178} : Rgb{128, 130, 140};
        fCanvas.Fill(inside.x, inside.y, inside.width, bar, barColour);
        Line(inside.x + 6, inside.y + 2, inside.width - 60, title, {255, 255, 255}, barColour);

        const Rgb buttons[] = {{236, 190, 40}, {70, 190, 80}, {220, 70, 60}};
        int size = bar - 6;
        for (int i = 0; i < 3; i++) {
            int x = inside.x + inside.width - (3 - i) * (size + 4);
            fCanvas.Fill(x, inside.y + 3, size, size, buttons[i]);
        }

        Box client{inside.x, inside.y + bar, inside.width, inside.height - bar};
        fCanvas.Fill(client.x, client.y, client.width, client.height, body);
        return client;
    }

    // Lines of text from the top left of the area, cut to fit it.
    void Lines(Box area, const std::vector<std::string>& lines, Rgb colour, Rgb background) {
        int y = area.y + 4;
        for (const auto& line : lines) {
            if (y + fLine > area.y + area.height)
                break;
            Line(area.x + 6, y, area.width - 12, line, colour, background);
            y += fLine;
        }
    }

    void ColourBars(Box area) {
        const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                            {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
        const int count = sizeof bars / sizeof bars[0];
        int barsHeight = area.height * 2 / 3;
        for (int i = 0; i < count; i++) {
            int left = area.x + area.width * i / count;
            int right = area.x + area.width * (i + 1) / count;
            fCanvas.Fill(left, area.y, right - left, barsHeight, bars[i]);
        }
        const int steps = 16;
        for (int i = 0; i < steps; i++) {
            int left = area.x + area.width * i / steps;
            int right = area.x + area.width * (i + 1) / steps;
            uint8_t grey = uint8_t(255 * i / (steps - 1));
            fCanvas.Fill(left, area.y + barsHeight, right - left, area.height - barsHeight,
                         {grey, grey, grey});
        }
    }

    void Taskbar() {
        int height = fLine + 8;
        int top = fCanvas.Height() - height;
        const Rgb bar{36, 38, 46}, button{70, 74, 90};
        fCanvas.Fill(0, top, fCanvas.Width(), height, bar);
        fCanvas.Fill(0, top, fCanvas.Width(), 1, {96, 100, 120});
        int menuWidth = fCanvas.TextWidth("Menu") + 16;
        fCanvas.Fill(4, top + 3, menuWidth, height - 6, button);
        Line(12, top + 4, menuWidth, "Menu", {255, 255, 255}, button);
        const std::string clock = "09:41";
        Line(fCanvas.Width() - fCanvas.TextWidth(clock) - 10, top + 4, fCanvas.Width(), clock,
             {230, 230, 230}, bar);
    }

private:
    // One line with its top at y, no wider than width.
    void Line(int x, int y, int width, const std::string& text, Rgb colour, Rgb background) {
        std::string shown = text;
        while (!shown.empty() && fCanvas.TextWidth(shown) > width) shown.pop_back();
        if (!shown.empty())
            fCanvas.Text(x, y + fCanvas.Ascent() + 1, shown, colour, background);
    }

    RootCanvas& fCanvas;
    double fScaleX, fScaleY;
    int fLine;
};

void Paint(RootCanvas& canvas) {
    Desktop desktop(canvas);
    desktop.Background();

    const Rgb paper{250, 248, 236}, ink{30, 30, 30};
    Box notes = desktop.Window(desktop.Scaled(364, 70, 250, 180), "notes.txt", false, paper);
    desktop.Lines(notes,
                  {"Things to do", "", "- renew the certificate", "- water the plants",
                   "- answer Sam about Friday", "- back up /srv/www"},
                  ink, paper);

    const Rgb panel{222, 222, 228};
    Box bars = desktop.Window(desktop.Scaled(290, 244, 310, 170), "Colour bars", false, panel);
    desktop.ColourBars({bars.x + 8, bars.y + 8, bars.width - 16, bars.height - 16});

    const Rgb shell{20, 22, 26}, green{150, 230, 140};
    Box terminal =
        desktop.Window(desktop.Scaled(26, 28, 330, 206), "Terminal - user@desk: ~", true, shell);
    desktop.Lines(terminal,
                  {"user@desk:~$ uname -sm", "Linux x86_64", "user@desk:~$ ls /srv/www/cgi-bin",
                   "glimmerpane  status.sh", "user@desk:~$ date", "Tue Mar  3 09:41:07 UTC",
                   "user@desk:~$ _"},
                  green, shell);

    desktop.Taskbar();
    canvas.Show();
}

// The arrow from the server's cursor font in place of the X the root shows by default.
//
// The cursor outlives this program the way a desktop's own cursors outlive nothing: its client
// is kept when it disconnects. Otherwise the X SECURITY extension refuses XFixes reads of a
// cursor whose client has gone once another client takes over that client's slot, and
// captures taken side by side would come without it.
void UseArrowCursor(XClient& client) {
    // left_ptr and its mask in the cursor font.
    const uint16_t kArrow = 68, kArrowMask = 69;
    xcb_connection_t* connection = client.Connection();
    XFont font(connection, xcb_generate_id(connection));
    xcb_open_font(connection, font.Id(), 6, "cursor");
    uint32_t cursor = xcb_generate_id(connection);
    xcb_create_glyph_cursor(connection, cursor, font.Id(), font.Id(), kArrow, kArrowMask, 0, 0, 0,
                            0xffff, 0xffff, 0xffff);
    xcb_change_window_attributes(connection, client.Root(), XCB_CW_CURSOR, &cursor);
    xcb_set_close_down_mode(connection, XCB_CLOSE_DOWN_RETAIN_PERMANENT);
    client.Sync();
}

}  // namespace

int main() {
    try {
        XClient client("");
        RootCanvas canvas(client);
        Paint(canvas);
        UseArrowCursor(client);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glimmerpane-demo-screen: %s\n", e.what());
        return 1;
    }
    return 0;
}
