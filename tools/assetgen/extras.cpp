// Glass-object thumbnails and the product logo.
#include "art.h"

namespace assetgen {

namespace {

// The scene seen through the glass thumbnails: soft diagonal colour bands with a
// few round highlights, so that refraction visibly bends it.
Colour backdrop(float x, float y) {
    // Band is 0 to 1, and because x and y enter as 0.7x + y the stripes run diagonally, repeating
    // about every 140 units of that sum.
    const float band = 0.5f + 0.5f * std::sin((x * 0.7f + y) * 0.045f);
    Colour c = mix(hex(0x2d4f6e), hex(0xd9a35b), band);
    c = mix(c, hex(0x9ec7c2), 0.25f * (0.5f + 0.5f * std::sin(x * 0.02f - y * 0.013f)));
    // Each of the four fixed centres pulls the colour toward the pale highlight with weight 0.7
    // near its centre, falling to nothing between distances 14 and 22.
    for (V2 p : {V2{70, 80}, V2{180, 60}, V2{140, 190}, V2{40, 200}}) {
        const float d = len(V2{x, y} - p);
        c = mix(c, hex(0xfff1d6), 0.7f * (1 - smoothstep(14, 22, d)));
    }
    return c;
}

// Sample of one glass shape at one pixel; drawGlassThumbnail turns coverage into edge blending and
// shifts the backdrop lookup along normal to fake refraction.
struct GlassSample {
    float coverage;  // signed distance to the glass outline, px (negative inside)
    V2 normal;       // surface slope, x right, y down
};

// Kinds 1 to 4 share one square outline and differ only in slope; 5 to 8 have their own shapes;
// any other kind, including 9, falls to the faceted crystal.
GlassSample glassAt(int kind, float x, float y, float size) {
    const float cx = size * 0.5f, cy = size * 0.5f;
    // Offsets from the centre scaled so 0.38 of the size maps to 1; for a 256 px canvas that is
    // 97.28 px.
    const float nx = (x - cx) / (size * 0.38f), ny = (y - cy) / (size * 0.38f);
    // Signed distance to an axis-aligned square of half-side 0.38·size: negative inside, so the
    // centre of a 256 px canvas gives -97.28.
    const float square = std::max(std::abs(x - cx), std::abs(y - cy)) - size * 0.38f;
    switch (kind) {
        // Vertical flutes: x/size·14π runs through seven sine periods across the canvas, bending
        // only horizontally.
        case 1: return {square, {std::sin(x / size * 14 * kPi) * 0.9f, 0}};
        case 2: return {square, {0.5f * std::sin(y * 0.06f + std::sin(x * 0.03f) * 2), 0.5f * std::cos(x * 0.05f + y * 0.01f)}};
        case 3: return {square, {0.35f * noise(x * 0.4f, y * 0.4f, 7), 0.35f * noise(x * 0.4f, y * 0.4f, 8)}};
        // The two halves bend the view in opposite directions, splitting the backdrop at the
        // centre line.
        case 4: return {square, {x < cx ? -0.8f : 0.8f, 0}};
        case 5: {
            // Triangle, apex down: three faces.
            const V2 a{cx - size * 0.4f, cy - size * 0.3f}, b{cx + size * 0.4f, cy - size * 0.3f}, c{cx, cy + size * 0.4f};
            const V2 p{x, y};
            // With y down, each di is positive on the triangle's side of its edge, so the minimum
            // is positive only inside and negating it gives the negative-inside convention.
            const float d1 = cross(b - a, p - a) / len(b - a), d2 = cross(c - b, p - b) / len(c - b), d3 = cross(a - c, p - c) / len(a - c);
            const float inside = -std::min(d1, std::min(d2, d3));
            const V2 n = x < cx ? V2{-0.8f, 0.3f} : V2{0.8f, 0.3f};
            // The band above cy - 0.22·size is the top face and bends the view upward; below it,
            // the left and right faces tilt outward.
            return {inside, y < cy - size * 0.22f ? V2{0, -0.6f} : n};
        }
        case 6: {
            // Tumbler seen from the side: wider at the rim, refracting most near its walls.
            const float top = cy - size * 0.36f, bottom = cy + size * 0.36f;
            // t goes from 0 at the rim to 1 at the base, so the half width shrinks from 0.27 to
            // 0.21 of the size: 69.1 to 53.8 px at 256.
            const float t = clamp01((y - top) / (bottom - top));
            const float half = size * (0.27f - 0.06f * t);
            const float d = std::max(std::abs(x - cx) - half, std::max(top - y, y - bottom));
            const float u = (x - cx) / half;
            // u runs -1 to 1 across the glass; cubing it leaves the middle almost undistorted
            // while the slope reaches ±1.2 at the walls.
            return {d, {u * u * u * 1.2f, 0}};
        }
        case 7: {
            const float r = std::sqrt(nx * nx + ny * ny);
            // Distance is measured in normalised units and scaled back to pixels; the slope points
            // radially outward, 0.9 long at the edge.
            return {(r - 1) * size * 0.38f, {nx * 0.9f, ny * 0.9f}};
        }
        case 8: {
            const float r = std::sqrt(nx * nx + ny * ny);
            // Taking the max with cx - x, positive left of centre, cuts away the left half and
            // leaves a half disc.
            return {std::max((r - 1) * size * 0.38f, cx - x), {nx * 0.9f, ny * 0.9f}};
        }
        default: {
            // Faceted crystal: a rhombus cut into eight facets.
            const float d = (std::abs(nx) * 0.8f + std::abs(ny) - 1) * size * 0.3f;
            // Shifting the angle into 0..2π and dividing by π/4 gives facets 0 to 7; at exactly
            // angle π it gives 8, whose slope direction matches facet 0's.
            const int facet = int((std::atan2(ny, nx) + kPi) / (kPi / 4));
            // The slope points along the middle of the pixel's facet, length 0.7, so each facet
            // shifts the backdrop uniformly.
            const V2 n = polar(float(facet) * kPi / 4 + kPi / 8 - kPi, 0.7f);
            return {d, n};
        }
    }
}

}  // namespace

void drawGlassThumbnail(Canvas& c, int kind) {
    // The canvas is treated as square: its width sets both dimensions.
    const float size = float(c.width());
    c.paint(0, 0, size, size, 1,
            [&](float x, float y) {
                // Rounded card.
                const float r = 22, h = size * 0.5f - 4;
                // Rounded-box distance with corner radius 22 and half size h = size/2 - 4, leaving
                // a 4 px margin.
                const float qx = std::max(std::abs(x - size * 0.5f) - (h - r), 0.f), qy = std::max(std::abs(y - size * 0.5f) - (h - r), 0.f);
                return std::sqrt(qx * qx + qy * qy) - r;
            },
            [&](float x, float y, float) {
                const GlassSample g = glassAt(kind, x, y, size);
                const float cov = coverage(g.coverage, 1.5f);
                Colour plain = shade(backdrop(x, y), 0.8f);
                // Pixels outside the glass show only the dimmed backdrop.
                if (cov <= 0) return plain;
                const float k = 22;  // refraction strength, px
                // Looks up the backdrop k px along the slope: a slope of 0.9 shifts it by 19.8 px.
                Colour seen = backdrop(x + g.normal.x * k, y + g.normal.y * k);
                // Fresnel-like rim and a cool tint make the glass read as glass.
                const float rim = clamp01(1 - std::abs(g.coverage) / 5);
                // Brightest where the slope points up and left; at most 0.35.
                const float sheen = clamp01(0.5f * (-g.normal.x - g.normal.y)) * 0.35f;
                seen = mix(seen, hex(0xe6f4ff), 0.12f + sheen + 0.5f * rim);
                // Blending by coverage keeps the glass edge antialiased against the plain
                // backdrop.
                return mix(plain, seen, cov);
            });
}

namespace {

// Stroke letters of the wordmark in a box one unit high; glyph widths below.
using Strokes = std::vector<std::vector<V2>>;

// Returns n + 1 points from a0 to a1 inclusive on an ellipse of radii rx, ry; n must be positive.
std::vector<V2> arc(V2 ctr, float rx, float ry, float a0, float a1, int n) {
    std::vector<V2> pts;
    for (int i = 0; i <= n; ++i) pts.push_back(ctr + V2{std::cos(a0 + (a1 - a0) * float(i) / float(n)) * rx, std::sin(a0 + (a1 - a0) * float(i) / float(n)) * ry});
    return pts;
}

// Each stroke is a polyline in a unit-high box with y down; characters without a case give no
// strokes.
Strokes letter(char ch) {
    switch (ch) {
        // The ring runs a full turn, so its first and last points meet; the tail is a separate
        // stroke.
        case 'Q': return {arc({0.42f, 0.5f}, 0.38f, 0.48f, 0, 2 * kPi, 48), {{0.52f, 0.72f}, {0.84f, 1.02f}}};
        case 'U': {
            std::vector<V2> u = {{0.08f, 0.02f}, {0.08f, 0.62f}};
            // From π to 0 with y down, the arc runs along the bottom from the left stem to the
            // right one.
            for (V2 p : arc({0.38f, 0.62f}, 0.3f, 0.36f, kPi, 0, 24)) u.push_back(p);
            u.push_back({0.68f, 0.02f});
            return {u};
        }
        case 'I': return {{{0.1f, 0.02f}, {0.1f, 0.98f}}};
        case 'L': return {{{0.08f, 0.02f}, {0.08f, 0.98f}, {0.56f, 0.98f}}};
        case 'A': return {{{0.04f, 0.98f}, {0.38f, 0.02f}, {0.72f, 0.98f}}, {{0.17f, 0.64f}, {0.59f, 0.64f}}};
        case 'N': return {{{0.08f, 0.98f}, {0.08f, 0.02f}, {0.64f, 0.98f}, {0.64f, 0.02f}}};
        case 'E': return {{{0.6f, 0.02f}, {0.08f, 0.02f}, {0.08f, 0.98f}, {0.6f, 0.98f}}, {{0.08f, 0.5f}, {0.5f, 0.5f}}};
        default: return {};
    }
}

// Widths in cap heights; 'U' and unknown characters take the default.
float advance(char ch) {
    switch (ch) {
        case 'Q': return 0.98f;
        case 'I': return 0.36f;
        case 'L': return 0.7f;
        case 'A': return 0.86f;
        case 'N': return 0.86f;
        case 'E': return 0.74f;
        default: return 0.86f;
    }
}

}  // namespace

void drawLogo(Canvas& c) {
    const float h = float(c.height());
    // Mark: three rounded panes stepping back in depth, the nearest brightest.
    const Colour tones[] = {hex(0x2f7f86, 0.55f), hex(0x58b3a8, 0.7f), hex(0xf0b65a, 0.95f)};
    for (int i = 0; i < 3; ++i) {
        // Pane sizes 0.4h, 0.45h and 0.5h; each later, larger pane is painted over the earlier
        // ones, so the brightest ends on top.
        const float s = h * (0.5f - 0.05f * float(2 - i));
        // Each centre steps right by 0.14h and up by 0.1h.
        const V2 ctr{h * 0.34f + float(i) * h * 0.14f, h * 0.6f - float(i) * h * 0.1f};
        c.paint(ctr.x - s * 0.5f, ctr.y - s * 0.5f, ctr.x + s * 0.5f, ctr.y + s * 0.5f, 1.5f,
                [&](float x, float y) {
                    const float r = s * 0.18f;
                    const float qx = std::max(std::abs(x - ctr.x) - (s * 0.5f - r), 0.f), qy = std::max(std::abs(y - ctr.y) - (s * 0.5f - r), 0.f);
                    return std::sqrt(qx * qx + qy * qy) - r;
                },
                [&](float, float y, float) { return shade(tones[i], 1.1f - 0.25f * (y - (ctr.y - s * 0.5f)) / s); });
    }
    // Wordmark.
    const char* word = "QUILLANE";
    // For a 128 px tall canvas, caps are 53.76 px and strokes 7.04 px wide.
    const float cap = h * 0.42f, stroke_ = h * 0.055f;
    // Starts right of the mark, whose last pane reaches 0.87h.
    float x = h * 1.12f;
    const float top = (h - cap) * 0.5f;
    for (const char* p = word; *p; ++p) {
        for (const std::vector<V2>& s : letter(*p)) {
            std::vector<V2> pts;
            for (V2 q : s) pts.push_back({x + q.x * cap, top + q.y * cap});
            stroke(c, pts, stroke_, stroke_, 1.2f, hex(0xf3f1ec));
        }
        // Advances sum to 6.06 cap heights plus eight 0.04h gaps: starting at 143.4 px on a 128 px
        // canvas, x ends near 510 px, inside a 560 px width.
        x += advance(*p) * cap + h * 0.04f;
    }
}

}  // namespace assetgen
