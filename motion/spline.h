#pragma once
// Interpolating cubic B-spline of an analysis image: the coefficients that make the
// spline pass through every pixel, and the spline's value between pixels.
//
// The tracker reads the later frame between pixels with it. Unlike bilinear
// interpolation, whose error is odd in the fractional offset and pulls every
// tracked displacement towards the nearest half pixel, the interpolating cubic
// B-spline has no such bias to speak of. Coordinates are analysis pixels with
// integers at pixel centres. Float arithmetic throughout.
#include "image/gray.h"

namespace quil {

// Coefficients c of `image`, same size, such that sum over k, l of
// c(k, l) * B3(x - k) * B3(y - l) equals every pixel at its centre (B3 the cubic
// B-spline, coefficients beyond the edges mirrored, see mirroredIndex). The recursive
// prefilter with pole sqrt(3) - 2 and mirror boundaries, applied along the rows, then
// along the columns. An empty image gives an empty result.
Gray splineCoefficients(const Gray& image);

// The same into `out`, whose pixel storage is reused when it already has the image's
// size (a frame's worth of fresh memory is slow to fault in, once per frame).
void splineCoefficients(const Gray& image, Gray& out);

// Weights of the coefficients at floor(x) - 1, floor(x), floor(x) + 1 and
// floor(x) + 2 for the fraction t = x - floor(x) in [0, 1):
// ((1 - t)^3, 4 - 6t^2 + 3t^3, 1 + 3t + 3t^2 - 3t^3, t^3) / 6. They add up to 1; at
// t = 0 they are (1, 4, 1, 0) / 6.
inline void splineWeights(float t, float w[4]) {
    const float s = 1 - t, t2 = t * t, t3 = t2 * t;
    constexpr float sixth = 1.0f / 6;
    w[0] = s * s * s * sixth;
    w[1] = (4 - 6 * t2 + 3 * t3) * sixth;
    w[2] = (1 + 3 * t + 3 * t2 - 3 * t3) * sixth;
    w[3] = t3 * sixth;
}

// Index k of a signal of n samples extended by mirroring about its first and last
// sample (k = -1 reads 1, k = n reads n - 2), the boundary the prefilter assumes:
// with it the spline passes through the edge pixels too. Indices further out than one
// mirroring reaches are clamped into [0, n - 1]; n must be at least 1.
inline int mirroredIndex(int k, int n) {
    if (k < 0) k = -k;
    if (k > n - 1) k = 2 * (n - 1) - k;
    return k < 0 ? 0 : k > n - 1 ? n - 1 : k;
}

// The spline of `coefficients` (from splineCoefficients) at (x, y), both clamped into
// the image: the 4 x 4 coefficients around it (indices mirrored at the edges),
// weighted along each of the four rows first, then the four row sums down the
// column. The image must not be empty.
float splineSample(const Gray& coefficients, double x, double y);

}  // namespace quil
