#pragma once
// A float RGBA picture in the layout a host hands to a plug-in.
//
// Pixel coordinates are the host's: x right, y UP, bounds (x1, y1) inclusive and
// (x2, y2) exclusive, so the first row in memory order is y1, the bottom row of
// the picture. data() is the address of pixel (x1, y1), the value of
// "OfxImagePropData". rowBytes() is the byte distance from row y to row y + 1:
// positive when rows run upwards in memory, negative when they run downwards
// (the buffer then holds the top row first). Rows may carry padding bytes after
// their last pixel, so a stride of width x 16 cannot be assumed.
#include <cstddef>
#include "image/pixel_memory.h"
#include "ofx/core.h"

namespace quil::runner {

class HostImage {
public:
    HostImage() = default;
    // Transparent black. Empty bounds give an image with a null data().
    explicit HostImage(OfxRectI bounds, bool negativeRowBytes = false, int rowPaddingBytes = 0);
    // A view of pixels someone else owns and keeps alive as long as the view is
    // used: data is the address of pixel (x1, y1), rowBytes as above.
    HostImage(OfxRectI bounds, void* data, int rowBytes);

    const OfxRectI& bounds() const { return bounds_; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    int rowBytes() const { return rowBytes_; }
    void* data();
    const void* data() const;

    // The four floats of pixel (x, y), host coordinates. x and y must lie inside
    // the bounds.
    float* pixel(int x, int y);
    const float* pixel(int x, int y) const;

    void fill(float r, float g, float b, float a);

private:
    OfxRectI bounds_{0, 0, 0, 0};
    int rowBytes_ = 0;
    std::size_t origin_ = 0;  // float offset of pixel (x1, y1) in storage_
    PixelBuffer storage_;  // large pictures: huge-page backed, pooled for reuse
    float* external_ = nullptr;  // a view's pixel (x1, y1); null for owned storage
};

}  // namespace quil::runner
