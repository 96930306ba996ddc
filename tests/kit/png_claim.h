#pragma once
// PNG files that declare a picture and hold none of it, for checks that a
// reader refuses a declared size before it takes any pixel memory. Assembled
// byte by byte: a PNG library would refuse to write them.
#include <cstdint>
#include <vector>

namespace quil::test {

// A PNG declaring w x h pixels of 8-bit RGBA (any size up to 2^31 - 1 per
// side). `complete`: after the header an IDAT holding an empty zlib stream and
// the end chunk (65 bytes in all); else the file ends after its header chunk.
std::vector<std::uint8_t> pngClaimingSize(std::uint32_t w, std::uint32_t h, bool complete);

// One PNG chunk as stored: length, type, data and its CRC.
std::vector<std::uint8_t> pngChunk(const char* type, const std::vector<std::uint8_t>& data);

}  // namespace quil::test
