/*
 * Allocates, wraps and addresses float RGBA pixel buffers in the host's bottom-up coordinates. The
 * owning constructor sizes zeroed storage with optional row padding; when rows run downwards it
 * points the origin at the last row in memory and makes the stride negative. The view constructor
 * only records another owner's address and stride. data() and pixel() both start from pixel (x1,
 * y1) and step by the signed row stride, so the same arithmetic serves either row direction and
 * either kind of image.
 */
#include "runner/host/image.h"

#include <algorithm>
#include <stdexcept>

namespace quil::runner {

HostImage::HostImage(OfxRectI bounds, bool negativeRowBytes, int rowPaddingBytes) : bounds_(bounds) {
    // Padding must be whole floats so that rowBytes stays divisible by four, which pixel() relies
    // on.
    if (rowPaddingBytes < 0 || rowPaddingBytes % int(sizeof(float)) != 0)
        throw std::invalid_argument("row padding must be a non-negative multiple of 4 bytes");
    if (empty()) return;
    // Example: width 3 with 8 padding bytes gives 3 * 4 + 2 = 14 floats per row and rowBytes 56.
    const std::size_t rowFloats = std::size_t(width()) * 4 + std::size_t(rowPaddingBytes) / sizeof(float);
    storage_.assign(rowFloats * std::size_t(height()), 0.0f);
    rowBytes_ = int(rowFloats * sizeof(float));
    if (negativeRowBytes) {
        // Top row first in memory: the bottom row (y1) is the last one.
        origin_ = rowFloats * std::size_t(height() - 1);
        rowBytes_ = -rowBytes_;
    }
}

HostImage::HostImage(OfxRectI bounds, void* data, int rowBytes)
    : bounds_(bounds), rowBytes_(rowBytes), external_(static_cast<float*>(data)) {
    if (rowBytes % int(sizeof(float)) != 0) throw std::invalid_argument("row bytes must be a multiple of 4");
}

void* HostImage::data() {
    if (external_) return external_;
    return storage_.empty() ? nullptr : storage_.data() + origin_;
}
const void* HostImage::data() const {
    if (external_) return external_;
    return storage_.empty() ? nullptr : storage_.data() + origin_;
}

float* HostImage::pixel(int x, int y) {
    // The non-const overload forwards to the const one so the bounds check and address arithmetic
    // exist once.
    return const_cast<float*>(static_cast<const HostImage&>(*this).pixel(x, y));
}

const float* HostImage::pixel(int x, int y) const {
    if (x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2)
        throw std::out_of_range("pixel outside the image bounds");
    // Division is exact because both constructors reject strides that are not multiples of 4; a
    // negative stride yields negative row steps.
    const std::ptrdiff_t rowFloats = rowBytes_ / std::ptrdiff_t(sizeof(float));
    return static_cast<const float*>(data()) + rowFloats * (y - bounds_.y1) + std::ptrdiff_t(x - bounds_.x1) * 4;
}

void HostImage::fill(float r, float g, float b, float a) {
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        for (int x = bounds_.x1; x < bounds_.x2; ++x) {
            float* p = pixel(x, y);
            p[0] = r, p[1] = g, p[2] = b, p[3] = a;
        }
}

}  // namespace quil::runner
