/*
 * Turns the display matrix that FFmpeg attaches to a video stream into an EXIF/TIFF orientation
 * code: streamOrientation fetches and copies the side data, and displayMatrixOrientation
 * classifies it by whether |a| or |b| dominates and by the signs of a, d or b, c.
 */
#include "media/display_orientation.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>

namespace quil {

int displayMatrixOrientation(const std::int32_t* m) {
    const double a = m[0], b = m[1], c = m[3], d = m[4];
    auto sign = [](double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; };
    if (std::abs(a) >= std::abs(b)) {
        const int sa = sign(a), sd = sign(d);
        if (sa > 0 && sd > 0) return 1;
        if (sa < 0 && sd > 0) return 2;
        if (sa < 0 && sd < 0) return 3;
        if (sa > 0 && sd < 0) return 4;
        return 1;
    }
    const int sb = sign(b), sc = sign(c);
    if (sb > 0 && sc < 0) return 6;
    if (sb < 0 && sc > 0) return 8;
    if (sb > 0 && sc > 0) return 5;
    if (sb < 0 && sc < 0) return 7;
    return 1;
}

int streamOrientation(const AVStream* stream) {
    size_t size = 0;
    const std::uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data shorter than nine int32 values cannot hold a whole matrix, so it counts as code 1,
    // the same as no matrix.
    if (!matrix || size < 9 * sizeof(std::int32_t)) return 1;
    std::int32_t m[9];
    std::memcpy(m, matrix, sizeof m);
    return displayMatrixOrientation(m);
}

}  // namespace quil
