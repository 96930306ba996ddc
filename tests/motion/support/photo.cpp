/*
 * Builds test frames from real photographs. luminance decodes a photograph once into a gray image
 * and caches it by name behind a mutex. shoot renders a frame of a gray photograph through a known
 * frame-to-photograph motion, averaging bilinear samples spread over each pixel. The cache only
 * gains entries and std::map never relocates its elements, so the references it hands out stay
 * valid for later calls.
 */
#include "motion/support/photo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "image/load_asset.h"

namespace quil::photo {

const Gray& luminance(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, Gray> decoded;
    // The lock is held through decoding, so concurrent calls are serialised; a second caller for
    // the same name waits and then finds the cached image.
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = decoded.find(name);
    if (found != decoded.end()) return found->second;
    const std::string path = kFolder + name;
    struct stat info {};
    Gray g;
    // When stat fails the empty Gray is cached, so a missing file is never looked up again. A
    // decoder error propagates before emplace, so nothing is cached and a later call tries again.
    if (::stat(path.c_str(), &info) == 0) {
        const Bitmap bitmap = decodeImageFile(path);
        g = Gray(bitmap.width, bitmap.height);
        for (int y = 0; y < bitmap.height; ++y) {
            const std::uint8_t* p = bitmap.row(y);
            float* out = g.pixels.data() + std::size_t(y) * std::size_t(bitmap.width);
            // Pixels are four bytes apart; the weights apply to the first three bytes and the
            // fourth is ignored.
            for (int x = 0; x < bitmap.width; ++x, p += 4)
                out[x] = float((0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]) / 255);
        }
    }
    return decoded.emplace(name, std::move(g)).first->second;
}

Gray shoot(const Gray& photo, const Motion& frameToPhoto, int width, int height, int supersampling) {
    const int s = supersampling;
    const double step = 1.0 / s;
    const int pw = photo.width, ph = photo.height;
    // Photograph pixel-index position (centres at integers) of a continuous frame point.
    const auto index = [&](double x, double y) {
        const Point p = frameToPhoto.apply({x, y});
        // Moves the continuous coordinate by half a pixel so that pixel centres fall on integers,
        // which is what the bilinear read expects.
        return Point{p.x - 0.5, p.y - 0.5};
    };
    // When the frame maps inside the photograph, no sample needs clamping (the map is
    // affine, so the corners bound every sample).
    bool inside = true;
    // The bound is pw - 1 rather than pw because the bilinear read also touches the pixel to the
    // right and the one below.
    for (const Point corner : {index(0, 0), index(width, 0), index(0, height), index(width, height)})
        inside = inside && corner.x >= 0 && corner.y >= 0 && corner.x < pw - 1 && corner.y < ph - 1;
    // Along a frame row the photograph point advances by (a, b) / s per sample.
    const double ax = frameToPhoto.a * step, ay = frameToPhoto.b * step;
    const float* pixels = photo.pixels.data();
    std::vector<double> sums(static_cast<std::size_t>(width));
    Gray frame(width, height);
    for (int i = 0; i < height; ++i) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (int v = 0; v < s; ++v) {
            // Each sub-row starts at the first sample centre (half a step in); from there x and y
            // advance incrementally across all s x width samples of the sub-row, with no further
            // call to apply.
            const Point start = index(0.5 * step, i + (v + 0.5) * step);
            double x = start.x, y = start.y;
            for (int j = 0; j < width; ++j) {
                double sum = 0;
                for (int u = 0; u < s; ++u, x += ax, y += ay) {
                    // The 1.001 margin keeps x0 at most pw - 2, so p[1] and p[pw + 1] stay inside:
                    // with pw = 100, x clamps to 98.999, x0 = 98 and the read reaches column 99.
                    const double cx = inside ? x : std::clamp(x, 0.0, pw - 1.001);
                    const double cy = inside ? y : std::clamp(y, 0.0, ph - 1.001);
                    const int x0 = int(cx), y0 = int(cy);
                    const double fx = cx - x0, fy = cy - y0;
                    const float* p = pixels + std::size_t(y0) * std::size_t(pw) + std::size_t(x0);
                    const double top = p[0] + (p[1] - p[0]) * fx;
                    const double bottom = p[pw] + (p[pw + 1] - p[pw]) * fx;
                    sum += top + (bottom - top) * fy;
                }
                sums[std::size_t(j)] += sum;
            }
        }
        float* out = frame.pixels.data() + std::size_t(i) * std::size_t(width);
        // The sums hold s x s samples per pixel; with s = 4, sixteen bilinear reads are averaged.
        for (int j = 0; j < width; ++j) out[j] = float(sums[std::size_t(j)] / (s * s));
    }
    return frame;
}

}  // namespace quil::photo
