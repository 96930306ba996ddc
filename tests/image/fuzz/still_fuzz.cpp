// libFuzzer target for still files: the input is written to a file of its own
// and decoded as a user's foreground image is (decodeImageFile, then
// decodeBitmap), and read as an EXIF block. A file either decodes to an image
// within the asset limits or is refused with one of the decoder's messages.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "image/decode.h"
#include "image/load_asset.h"

namespace {

// A broken promise: named on stderr, then a crash for the fuzzer to keep.
#define check(holds) \
    ((holds) ? void() : (std::fprintf(stderr, "broken: %s (%s:%d)\n", #holds, __FILE__, __LINE__), std::abort()))

// The file every input is written to, in a folder of this process's own.
const std::string& inputPath() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quil-still-fuzz-XXXXXX";
        if (!mkdtemp(folder.data())) std::abort();
        return folder + "/input";
    }();
    return path;
}

void writeInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(inputPath().c_str(), "wb");
    check(f != nullptr);
    check(size == 0 || std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int orientation = quil::exifOrientation(data, size);
    check(orientation >= 1 && orientation <= 8);

    writeInput(data, size);
    quil::Bitmap bitmap;
    try {
        bitmap = quil::decodeImageFile(inputPath());
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        check(m == "Cannot decode foreground image." ||
              m == "Asset must be at most 20 megapixels and 8192 pixels per side." ||
              m == "Cannot allocate image decoder.");
        return 0;
    }
    check(bitmap.width >= 1 && bitmap.height >= 1 && bitmap.width <= quil::kMaxAssetSide &&
          bitmap.height <= quil::kMaxAssetSide &&
          std::int64_t(bitmap.width) * bitmap.height <= quil::kMaxAssetPixels);
    check(bitmap.bytes.size() == std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4);
    check(bitmap.orientation >= 1 && bitmap.orientation <= 8);
    // Premultiplied: no colour byte above its alpha.
    for (std::size_t i = 0; i < bitmap.bytes.size(); i += 4)
        check(bitmap.bytes[i] <= bitmap.bytes[i + 3] && bitmap.bytes[i + 1] <= bitmap.bytes[i + 3] &&
              bitmap.bytes[i + 2] <= bitmap.bytes[i + 3]);

    const quil::RGBA image = quil::decodeBitmap(bitmap, size % 2 == 1);
    const bool turned = bitmap.orientation >= 5;
    check(image.width == (turned ? bitmap.height : bitmap.width));
    check(image.height == (turned ? bitmap.width : bitmap.height));
    for (const float v : image.pixels) check(std::isfinite(v) && v >= 0 && v <= 1);
    return 0;
}
