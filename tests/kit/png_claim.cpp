/*
 * Builds PNG byte streams by hand. put32 writes big-endian words, crc32 computes each chunk's
 * check value, and chunk appends length, type, data and CRC. pngClaimingSize puts the signature,
 * then a header with the claimed size, and optionally a data and an end chunk.
 */
#include "kit/png_claim.h"

#include <string>

namespace quil::test {
namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    // Most significant byte first: 0x01020304 becomes 01 02 03 04.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
}

// The CRC-32 PNG puts after each chunk's type and data (polynomial 0xedb88320).
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xffffffffu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is XORed in only then, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    return c ^ 0xffffffffu;
}

void chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    put32(out, std::uint32_t(data.size()));
    // Start is taken after the length, so the CRC covers type and data but not the length.
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, crc32(out.data() + start, out.size() - start));
}

}  // namespace

std::vector<std::uint8_t> pngChunk(const char* type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    chunk(out, type, data);
    return out;
}

std::vector<std::uint8_t> pngClaimingSize(std::uint32_t w, std::uint32_t h, bool complete) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    // Any 32-bit values are written as given, unchecked.
    put32(header, w);
    put32(header, h);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filters, not interlaced
    chunk(out, "IHDR", header);
    if (complete) {
        chunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});  // zlib, no data
        chunk(out, "IEND", {});
    }
    return out;
}

}  // namespace quil::test
