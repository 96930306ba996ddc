// An image whose header names more pixels than the limits allow must be refused
// before any pixel memory is taken. The largest single allocation is watched
// through the global operator new of this test program, and the pixel pool shows
// any large block that was taken and given back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>

#include "image/load_asset.h"
#include "image/pixel_memory.h"
#include "image/decode_files.h"

// malloc and free behind new and delete, on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};
}  // namespace

void* operator new(std::size_t n) {
    if (watching.load(std::memory_order_relaxed)) {
        std::size_t seen = largest.load();
        while (n > seen && !largest.compare_exchange_weak(seen, n)) {
        }
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quil::test;

TEST(LoadAsset, OversizedHeaderCostsNoPixelMemory) {
    struct Case {
        const char* why;
        const char* file;
        std::function<void(const std::string&)> write;
    };
    const Case cases[] = {
        {"PNG naming 8192 x 8192", "huge.png", [](auto& p) { writePngHeaderOnly(p, 8192, 8192); }},
        {"PNG naming 8192 x 2442", "over.png", [](auto& p) { writePngHeaderOnly(p, 8192, 2442); }},
        {"PNG naming 1,000,000 x 1,000,000", "vast.png", [](auto& p) { writePngHeaderOnly(p, 1000000, 1000000); }},
        {"JPEG naming 60000 x 60000", "huge.jpg", [](auto& p) { writeJpegClaimingSize(p, 60000, 60000); }},
        {"TIFF of 9000 x 9000", "huge.tif",
         [](auto& p) {
             writeTiff(p, 9000, 9000, std::vector<std::uint8_t>(9000u / 8 * 9000u),
                       {.samples = 1, .bits = 1, .photometric = PHOTOMETRIC_MINISBLACK, .compression = COMPRESSION_DEFLATE, .rowsPerStrip = 9000});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = scratchPath(c.file);
        c.write(path);
        quil::trimPixelPool();
        largest = 0;
        watching = true;
        std::string message;
        try {
            quil::loadAsset(path, false);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        watching = false;
        EXPECT_EQ(message, "Asset must be at most 20 megapixels and 8192 pixels per side.");
        EXPECT_EQ(quil::pooledPixelBytes(), 0u) << "a pixel block was taken and released";
        EXPECT_LT(largest.load(), std::size_t(1) << 20) << "largest allocation";
    }
}

}  // namespace
