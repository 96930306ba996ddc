#pragma once
// The largest picture a command-line source may have, checked against the size
// a file declares before any pixel memory is taken, so a tiny file that claims
// a vast picture is refused at once instead of costing gigabytes.
#include <string>

namespace quil::runner {

// Up to 16384 pixels per side takes 16K plates (16384 x 8192 is 134 megapixels);
// 150 megapixels bounds a frame at 2.4 GB of float RGBA, of which a render holds
// a few (the frame read, one read ahead, the host's source and output images).
inline constexpr long long kMaxSourceSide = 16384;
inline constexpr long long kMaxSourcePixels = 150'000'000;

// Throws std::runtime_error("Source PATH is W x H; at most 16384 pixels per side
// and 150 megapixels are supported.") when width or height is above
// kMaxSourceSide or width x height above kMaxSourcePixels. Sizes of zero or less
// are left to the readers, which refuse them in their own words.
void checkSourceSize(const std::string& path, long long width, long long height);

}  // namespace quil::runner
