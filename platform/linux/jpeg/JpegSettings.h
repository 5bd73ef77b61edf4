#pragma once

// How the picture's colour is sampled: the luma's sampling factors over the chroma's, or luma
// alone.
enum class JpegChroma { k444, k422, k420, k440, k411, kGray };

// Everything that decides the encoder's output: nothing else, and no environment variable,
// does.
struct JpegSettings {
    int quality;
    JpegChroma chroma;
    // The accurate integer DCT, else the fast one.
    bool accurateDct;
    // Huffman tables made for the picture alone, where it is encoded in one band (bands share
    // the first band's tables), and no JFIF marker: fewer bytes, the same decoded pixels, for
    // one more pass over the picture's coefficients.
    bool compact = false;
};

// The size of a minimum coded unit, in pixels.
int McuWidth(JpegChroma chroma);
int McuHeight(JpegChroma chroma);

// Chosen for screen content; the README gives the figures behind them.
constexpr JpegSettings kScreenJpegSettings = {90, JpegChroma::k420, true};
