#include "runner/cli/source_size.h"

#include <stdexcept>

namespace quil::runner {

void checkSourceSize(const std::string& path, long long width, long long height) {
    // Each side is checked before the product, which cannot overflow once both
    // are at most kMaxSourceSide.
    if (width > kMaxSourceSide || height > kMaxSourceSide || width * height > kMaxSourcePixels)
        throw std::runtime_error("Source " + path + " is " + std::to_string(width) + " x " + std::to_string(height) +
                                 "; at most " + std::to_string(kMaxSourceSide) + " pixels per side and " +
                                 std::to_string(kMaxSourcePixels / 1'000'000) + " megapixels are supported.");
}

}  // namespace quil::runner
