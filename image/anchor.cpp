/*
 * Finds a point on a cut-out's visible content in two passes over one subsampled grid. The first
 * pass takes the alpha-weighted centroid, and the second picks the visible sample nearest to it.
 * Both passes use the same test, so the second finds a sample whenever the first does.
 */
#include "image/anchor.h"

#include <algorithm>
#include <cmath>

namespace quil {
namespace {

// Alpha that makes a pixel part of the visible content.
constexpr float kVisibleAlpha = 0.05f;

bool visible(float alpha) { return std::isfinite(alpha) && alpha >= kVisibleAlpha; }

}  // namespace

Point visibleAssetAnchor(const RGBA& image) {
    const Point centre{0.5, 0.5};
    if (image.width <= 0 || image.height <= 0) return centre;
    // For example, 1920×1080 gives step 15, about 128×72 samples.
    const int step = std::max(1, std::max(image.width, image.height) / 128);

    double total = 0, sx = 0, sy = 0;
    for (int y = 0; y < image.height; y += step) {
        const float* row = image.row(y);
        for (int x = 0; x < image.width; x += step) {
            const float a = row[std::size_t(x) * 4 + 3];
            if (!visible(a)) continue;
            total += a;
            sx += (x + 0.5) * a;
            sy += (y + 0.5) * a;
        }
    }
    // Any visible sample adds at least 0.05, so total is 0 only when nothing was visible.
    if (total == 0) return centre;
    const double cx = sx / total, cy = sy / total;

    double best = 0, bx = 0, by = 0;
    bool found = false;
    for (int y = 0; y < image.height; y += step) {
        const float* row = image.row(y);
        for (int x = 0; x < image.width; x += step) {
            if (!visible(row[std::size_t(x) * 4 + 3])) continue;
            const double ex = x + 0.5 - cx, ey = y + 0.5 - cy;
            const double d = std::sqrt(ex * ex + ey * ey);
            // Strict < keeps the earlier sample on ties.
            if (!found || d < best) {
                best = d;
                bx = x + 0.5;
                by = y + 0.5;
                found = true;
            }
        }
    }
    // Divided by the full image size, giving 0..1 coordinates.
    return {bx / image.width, by / image.height};
}

}  // namespace quil
