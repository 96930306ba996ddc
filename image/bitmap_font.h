#pragma once
// A 5 x 7 pixel bitmap font for labels drawn into pictures (contact sheets,
// overlays drawn over rendered frames): capital letters, digits and a little
// punctuation (lower-case letters are drawn as capitals; unknown characters blank).

namespace quil {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = 6;  // glyph width plus one column of spacing

// Whether the glyph of `c` has its pixel (column x, row y from the top) set.
bool glyphPixel(char c, int x, int y);

}  // namespace quil
