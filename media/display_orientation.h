#pragma once
// Which way up a movie's video track is meant to be seen. Phones record portrait
// video as landscape frames plus a display matrix (the track transform of a
// QuickTime / MPEG-4 file) saying how to turn them; FFmpeg hands that matrix over
// as stream side data. Here it becomes an EXIF/TIFF orientation code
// (image/decode.h), so frames are turned with quil::storedPixel like stills.
#include <cstdint>

struct AVStream;

namespace quil {

// The orientation code of a display matrix as FFmpeg stores it: nine fixed-point
// values m[0..8], mapping a stored pixel (x, y) to (a x + c y, b x + d y) as shown
// (a = m[0], b = m[1], c = m[3], d = m[4]), up to a translation. Quarter turns and
// mirrors only: the larger of |a| and |b| decides whether the picture is turned
// sideways, the signs decide the rest; a degenerate matrix counts as 1.
int displayMatrixOrientation(const std::int32_t* matrix);

// The orientation code of the stream's display matrix; 1 when it has none.
int streamOrientation(const AVStream* stream);

}  // namespace quil
