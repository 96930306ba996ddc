#pragma once
// Rendered frames in a video encoder's own pixel formats.
//
// The input is premultiplied float RGBA, top row at `top`, `stride` floats from
// a row to the one below, nominally 0..1 per channel: values outside are
// clamped and NaN counts as 0. Colour is encoded with the BT.709 matrix in
// limited ("video") range, as the video writer tags its streams. Rows are
// converted in parallel bands (image/parallel.h); nothing is allocated but the
// caller's scratch, once.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quil::runner {

// The planes of an encoder picture (Y, Cb, Cr, then alpha when the format has
// one): where each starts and the bytes from one of its rows to the next.
struct Planes {
    std::uint8_t* data[4] = {};
    int linesize[4] = {};
};

// 8-bit Y'CbCr 4:2:0, no alpha: the premultiplied colour is the picture over
// black. Chroma planes are (width + 1) / 2 x (height + 1) / 2; each chroma
// sample sits between its two luma columns and rows and is the 1-3-3-1 weighted
// mean of the four columns and four rows around it (edge pixels repeat).
// `scratch` holds one frame's horizontally filtered chroma as floats (2 x
// chroma width x height): keep it between frames.
void toYuv420(const float* top, std::ptrdiff_t stride, int width, int height, const Planes& out,
              std::vector<float>& scratch);

// 10-bit Y'CbCr 4:4:4 with straight alpha (each 10-bit value in the low bits
// of a 16-bit little-endian word): colour is divided by alpha, and a
// transparent pixel is black.
void toYuva444p10(const float* top, std::ptrdiff_t stride, int width, int height, const Planes& out);

}  // namespace quil::runner
