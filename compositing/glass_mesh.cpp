#include "compositing/glass_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "compositing/glass.h"
#include "compositing/glass_maps.h"
#include "image/parallel.h"

namespace quil {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct ProfilePoint {
    double r, h;  // radius and height in model units
};

// Base, bevel, outer wall, rounded rim, inner wall down to the inner floor. The
// first segment (from the first point to itself) has zero length.
constexpr std::array<ProfilePoint, 10> kProfile = {{
    {0, -0.335},
    {0, -0.335},
    {0.168, -0.335},
    {0.182, -0.323},
    {0.245, 0.318},
    {0.244, 0.331},
    {0.236, 0.338},
    {0.228, 0.331},
    {0.226, 0.318},
    {0.168, -0.282},
}};
constexpr int kSteps = 96;                        // angular steps around the axis
constexpr int kRingVertices = 2 * (kSteps + 1);  // 194 per segment

// Segment normal in the profile plane: (radial, vertical).
void segmentNormal(const ProfilePoint& a, const ProfilePoint& b, double& radial, double& vertical) {
    const double dr = b.r - a.r, dh = b.h - a.h;
    const double len = std::sqrt(dr * dr + dh * dh);
    radial = dh / len;
    vertical = -dr / len;
}

}  // namespace

GlassMesh drinkingGlassMesh(double tiltX, double tiltY) {
    const double ca = std::cos(tiltX * kPi / 180), sa = std::sin(tiltX * kPi / 180);
    const double cb = std::cos(tiltY * kPi / 180), sb = std::sin(tiltY * kPi / 180);
    // Turn about x by tiltX, then about y by tiltY.
    auto turn = [&](double x, double y, double z, float& ox, float& oy, float& oz) {
        const double y1 = y * ca - z * sa;
        const double z1 = z * ca + y * sa;
        ox = static_cast<float>(x * cb + z1 * sb);
        oy = static_cast<float>(y1);
        oz = static_cast<float>(z1 * cb - x * sb);
    };

    const int segments = static_cast<int>(kProfile.size()) - 1;
    GlassMesh mesh;
    mesh.vertices.reserve(static_cast<std::size_t>(segments) * kRingVertices);
    mesh.indices.reserve(static_cast<std::size_t>(segments) * kSteps * 6);
    for (int s = 0; s < segments; ++s) {
        const ProfilePoint& p0 = kProfile[s];
        const ProfilePoint& p1 = kProfile[s + 1];
        double radial = 0, vertical = 0;
        if (p0.r == p1.r && p0.h == p1.h) {
            // A zero-length segment has no normal of its own (0 / 0); its triangles
            // have no area, so it borrows the next segment's to stay a unit vector.
            segmentNormal(p1, kProfile[s + 2], radial, vertical);
        } else {
            segmentNormal(p0, p1, radial, vertical);
        }
        for (int j = 0; j <= kSteps; ++j) {
            const double phi = 2 * kPi * j / kSteps;
            const double c = std::cos(phi), sn = std::sin(phi);
            GlassVertex n;
            turn(radial * c, vertical, radial * sn, n.nx, n.ny, n.nz);
            for (const ProfilePoint* p : {&p0, &p1}) {
                GlassVertex v = n;
                turn(p->r * c, p->h, p->r * sn, v.x, v.y, v.z);
                mesh.vertices.push_back(v);
            }
        }
        for (int k = 0; k < kSteps; ++k) {
            const std::uint32_t b = static_cast<std::uint32_t>(kRingVertices * s + 2 * k);
            mesh.indices.insert(mesh.indices.end(), {b, b + 2, b + 1, b + 1, b + 2, b + 3});
        }
    }
    return mesh;
}

RGBA drinkingGlassMap(double tiltX, double tiltY) {
    const int n = kDrinkingGlassMapSize;
    const GlassMesh mesh = drinkingGlassMesh(tiltX, tiltY);

    // Orthographic view along -z: map column = (x + 0.5) * n, row = (0.5 - y) * n.
    struct Projected {
        double col, row, z;
    };
    std::vector<Projected> proj(mesh.vertices.size());
    for (std::size_t i = 0; i < proj.size(); ++i) {
        const GlassVertex& v = mesh.vertices[i];
        proj[i] = {(v.x + 0.5) * n, (0.5 - v.y) * n, static_cast<double>(v.z)};
    }

    RGBA map(n, n);  // uncovered pixels stay (0, 0, 0, 0)
    // Bands of rows, each drawing every triangle clipped to its rows in mesh order, so
    // the result is the same however the rows are split.
    parallelBands(n, 16, worthParallel(static_cast<long long>(n) * n), [&](int r0, int r1) {
        std::vector<float> depth(static_cast<std::size_t>(r1 - r0) * n, -100.0f);
        for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const std::uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
            const Projected &a = proj[i0], &b = proj[i1], &c = proj[i2];
            const double area2 = (b.col - a.col) * (c.row - a.row) - (c.col - a.col) * (b.row - a.row);
            // Also rejects NaN (a non-finite tilt): no triangle is drawn.
            if (!(std::abs(area2) >= 1e-9)) continue;
            const double minC = std::min({a.col, b.col, c.col}), maxC = std::max({a.col, b.col, c.col});
            const double minR = std::min({a.row, b.row, c.row}), maxR = std::max({a.row, b.row, c.row});
            if (!std::isfinite(minC + maxC + minR + maxR)) continue;
            // Clamp in floating point before converting, so far-off vertices stay defined.
            const int x0 = static_cast<int>(std::clamp(std::floor(minC), 0.0, n - 1.0));
            const int x1 = static_cast<int>(std::clamp(std::ceil(maxC), 0.0, n - 1.0));
            const int y0 = std::max(static_cast<int>(std::clamp(std::floor(minR), 0.0, n - 1.0)), r0);
            const int y1 = std::min(static_cast<int>(std::clamp(std::ceil(maxR), 0.0, n - 1.0)), r1 - 1);
            const GlassVertex &va = mesh.vertices[i0], &vb = mesh.vertices[i1], &vc = mesh.vertices[i2];
            for (int y = y0; y <= y1; ++y) {
                const double py = y + 0.5;
                float* row = map.row(y);
                float* drow = depth.data() + static_cast<std::size_t>(y - r0) * n;
                for (int x = x0; x <= x1; ++x) {
                    const double px = x + 0.5;
                    const double wa = ((b.col - px) * (c.row - py) - (c.col - px) * (b.row - py)) / area2;
                    const double wb = ((c.col - px) * (a.row - py) - (a.col - px) * (c.row - py)) / area2;
                    const double wc = ((a.col - px) * (b.row - py) - (b.col - px) * (a.row - py)) / area2;
                    if (wa < 0 || wb < 0 || wc < 0) continue;
                    const double z = wa * a.z + wb * b.z + wc * c.z;
                    if (z < drow[x]) continue;
                    drow[x] = static_cast<float>(z);
                    double nx = wa * va.nx + wb * vb.nx + wc * vc.nx;
                    double ny = wa * va.ny + wb * vb.ny + wc * vc.ny;
                    double nz = wa * va.nz + wb * vb.nz + wc * vc.nz;
                    const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
                    if (len > 0) {
                        nx /= len;
                        ny /= len;
                        nz /= len;
                    }
                    float* p = row + 4 * x;
                    p[0] = static_cast<float>(0.5 + 0.38 * nx);
                    p[1] = static_cast<float>(0.5 - 0.38 * ny);  // y up in the model, rows down
                    const double rim = 1 - std::abs(nz);
                    const double g = std::max(0.0, 0.6 * nz + 0.6 * nx + 0.5 * ny);
                    const double g2 = g * g, g4 = g2 * g2, g14 = g4 * g4 * g4 * g2;  // g^14
                    p[2] = static_cast<float>(0.024 + 0.34 * rim * rim * rim + 0.1 * g14);
                    p[3] = 1.0f;
                }
            }
        }
    });
    edgeCatchlight(map);
    return map;
}

}  // namespace quil
