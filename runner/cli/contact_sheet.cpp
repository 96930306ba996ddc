/*
 * Lays out frames of a render as thumbnails on one dark-grey grid image, then writes it as a PNG.
 * The constructor fixes the grid from the frame list and fills the background. Each add() puts a
 * frame into the cell given by that frame's position in the list, and a frame number not in the
 * list is ignored. save() writes the sheet through a temporary file and commits it only after the
 * write finishes.
 */
#include "runner/cli/contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "image/resize.h"
#include "runner/cli/still_files.h"
#include "runner/cli/temporary_file.h"

namespace quil::runner {

namespace {
constexpr int kGap = 8;
constexpr float kBackground = 0.08f;
}  // namespace

ContactSheet::ContactSheet(std::vector<long long> frames, int columns, int thumbWidth, int width, int height)
    : frames_(std::move(frames)), columns_(std::max(columns, 1)), thumbW_(thumbWidth), width_(width), height_(height) {
    // Keeps the frame's aspect ratio. For example, 1920x1080 frames with thumbWidth 320 give 180,
    // and the max calls guard against zero.
    thumbH_ = std::max(1, int(std::lround(double(thumbWidth) * height / std::max(width, 1))));
    const int count = int(frames_.size());
    const int rows = std::max(1, (count + columns_ - 1) / columns_);
    // Fewer frames than columns shrink the sheet's width. For example, 5 frames in 4 columns give
    // 2 rows of 4 cells, 8 + 4 * 328 = 1320 pixels wide when thumbWidth is 320.
    const int cols = std::min(columns_, std::max(count, 1));
    sheet_ = RGBA(kGap + cols * (thumbW_ + kGap), kGap + rows * (thumbH_ + kGap), noInit);
    for (std::size_t i = 0; i < sheet_.pixels.size(); i += 4) {
        sheet_.pixels[i] = sheet_.pixels[i + 1] = sheet_.pixels[i + 2] = kBackground;
        sheet_.pixels[i + 3] = 1;
    }
}

void ContactSheet::add(long long frame, const float* top, std::ptrdiff_t stride) {
    // With duplicate frame numbers, only the first matching cell is filled.
    const auto it = std::find(frames_.begin(), frames_.end(), frame);
    if (it == frames_.end()) return;
    const int index = int(it - frames_.begin());
    RGBA full(width_, height_, noInit);
    // Rows are copied into a packed image because the caller's stride may include padding.
    for (int y = 0; y < height_; ++y) std::memcpy(full.row(y), top + stride * y, std::size_t(width_) * 4 * sizeof(float));
    const RGBA thumb = resize(full, thumbW_, thumbH_);
    const int x0 = kGap + (index % columns_) * (thumbW_ + kGap);
    const int y0 = kGap + (index / columns_) * (thumbH_ + kGap);
    for (int y = 0; y < thumbH_; ++y) {
        const float* in = thumb.row(y);
        float* out = sheet_.row(y0 + y) + std::size_t(x0) * 4;
        for (int x = 0; x < thumbW_; ++x, in += 4, out += 4) {
            // Over the sheet's background (the thumbnail is premultiplied).
            for (int c = 0; c < 3; ++c) out[c] = in[c] + kBackground * (1 - in[3]);
            // The sheet stays opaque.
            out[3] = 1;
        }
    }
}

void ContactSheet::save(const std::string& path) const {
    TemporaryFile file(path);
    writePng(file.fd(), path, sheet_.row(0), sheet_.width, sheet_.height, std::ptrdiff_t(sheet_.width) * 4, 8);
    // If writePng throws, commit is skipped.
    file.commit();
}

}  // namespace quil::runner
