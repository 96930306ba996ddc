// The preview composite: the shot frame kept in host row order comes out top
// row first, layers land where they are placed, and a GPU path that fails is
// dropped for good in favour of the CPU, without a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "compositing/opencl_device.h"
#include "compositing/prepare.h"
#include "studio/preview_compositor.h"
#include "studio/preview_gpu.h"
#include "studio/preview_layer.h"

namespace {

using quil::PreviewBitmap;
using quil::RGBA;
using quil::SharedRGBA;

// A shot frame whose red holds the row (top first) and green the column.
RGBA shot(int w, int h) {
    RGBA frame(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = frame.row(y) + 4 * x;
            p[0] = float(y) / 255;
            p[1] = float(x) / 255;
            p[2] = 0.5f;
            p[3] = 1;
        }
    return frame;
}

TEST(PreviewCompositor, WithoutLayersTheShotFrameComesBackTopRowFirst) {
    quil::PreviewCompositor compositor;
    // The compositor keeps its output buffer between frames; a new size must not
    // show anything of the old one.
    for (const auto& [w, h] : {std::pair{16, 9}, std::pair{40, 30}, std::pair{16, 9}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const RGBA frame = shot(w, h);
        const auto plate = std::make_shared<const RGBA>(quil::hostRowOrder(frame));
        EXPECT_EQ(plate->row(h - 1)[0], frame.row(0)[0]) << "host order keeps the top row last";
        const PreviewBitmap composite = compositor.render(plate, {});
        const PreviewBitmap want = quil::bitmapPixels(frame.pixels.data(), w, h, 1, false);
        EXPECT_EQ(composite.w, w);
        EXPECT_EQ(composite.h, h);
        EXPECT_EQ(composite.bytes, want.bytes);
    }
}

TEST(PreviewCompositor, ALayerNearTheTopShowsInTheTopRows) {
    const int W = 64, H = 32;
    const auto plate = std::make_shared<const RGBA>(quil::hostRowOrder(RGBA(W, H)));
    quil::SceneLayers scene;
    scene[0].enabled = true;
    scene[0].reference = 2;
    scene[0].placement = {.x = 0.25, .y = 0.2, .size = 0.25, .parallax = 2};
    auto white = std::make_shared<RGBA>(16, 4);
    for (std::size_t i = 0; i < white->pixels.size(); ++i) white->pixels.data()[i] = 1;
    scene[0].image = white;
    scene[0].sourceAspect = 0.25;
    quil::PreviewCompositor compositor;
    const PreviewBitmap b = compositor.render(plate, quil::previewPreparedLayers(scene, W, H));
    // The layer spans columns 8 to 24 and rows 4.4 to 8.4 from the top.
    auto alpha = [&](int x, int y) { return b.bytes[(std::size_t(y) * W + x) * 4 + 3]; };
    EXPECT_EQ(alpha(16, 6), 255);
    EXPECT_EQ(alpha(16, H - 1 - 6), 0) << "the layer came out upside down";
    EXPECT_EQ(alpha(40, 6), 0);
}

// A GPU path that fails or succeeds on request, counting its calls.
class FakeGpu : public quil::PreviewGpuRenderer {
public:
    FakeGpu(bool fails, int* calls) : fails_(fails), calls_(calls) {}
    PreviewBitmap render(const SharedRGBA& plate, const std::vector<quil::PreparedLayer>&) override {
        ++*calls_;
        if (fails_) throw std::runtime_error("No preview GPU");
        PreviewBitmap b;
        b.w = plate->width;
        b.h = plate->height;
        b.bytes.assign(std::size_t(b.w) * b.h * 4, 7);
        return b;
    }

private:
    bool fails_;
    int* calls_;
};

TEST(PreviewCompositor, AFailingGpuIsDroppedForGoodAndTheCpuRenders) {
    const RGBA frame = shot(12, 8);
    const auto plate = std::make_shared<const RGBA>(quil::hostRowOrder(frame));
    const PreviewBitmap cpu = quil::PreviewCompositor().render(plate, {});

    int calls = 0;
    quil::PreviewCompositor failing(std::make_unique<FakeGpu>(true, &calls));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(failing.render(plate, {}).bytes, cpu.bytes) << "render " << i;
    EXPECT_EQ(calls, 1) << "a GPU path that failed once is not tried again";
    EXPECT_TRUE(failing.gpuFailed());

    calls = 0;
    quil::PreviewCompositor working(std::make_unique<FakeGpu>(false, &calls));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(working.render(plate, {}).bytes[0], 7);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(working.gpuFailed());
}

// The window's compositor tries the OpenCL device first: its picture is the CPU's,
// bytes within one step of rounding, for a plate with rotated and blended layers.
TEST(PreviewCompositor, TheOpenCLPathGivesTheCpuPicture) {
    if (const auto why = quil::openCLUnavailable()) GTEST_SKIP() << "OpenCL: " << *why;
    const int W = 96, H = 54;
    const auto plate = std::make_shared<const RGBA>(quil::hostRowOrder(shot(W, H)));
    auto picture = std::make_shared<RGBA>(24, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 24; ++x) {
            float* p = picture->row(y) + 4 * x;
            const float a = (x + y) % 3 ? 0.8f : 0.3f;
            p[0] = a * float(x) / 24;
            p[1] = a * float(y) / 12;
            p[2] = a * 0.6f;
            p[3] = a;
        }
    quil::SceneLayers scene;
    for (int i = 0; i < 2; ++i) {
        scene[i].enabled = true;
        scene[i].image = picture;
        scene[i].sourceAspect = 0.5;
        scene[i].reference = 2 + i;
    }
    scene[0].placement = {.x = 0.35, .y = 0.4, .size = 0.5, .angle = 17, .parallax = 2};
    scene[1].placement = {.x = 0.6, .y = 0.6, .size = 0.4, .angle = -40, .parallax = 3, .opacity = 0.7,
                          .blendMode = quil::kBlendScreen};
    const auto layers = quil::previewPreparedLayers(scene, W, H);

    const PreviewBitmap cpu = quil::PreviewCompositor().render(plate, layers);
    const auto gpuFirst = quil::gpuFirstPreviewCompositor();
    for (int frame = 0; frame < 2; ++frame) {  // the second frame reuses the uploaded plate
        const PreviewBitmap gpu = gpuFirst->render(plate, layers);
        ASSERT_FALSE(gpuFirst->gpuFailed()) << "the OpenCL path failed and the CPU stood in";
        ASSERT_EQ(gpu.bytes.size(), cpu.bytes.size());
        int worst = 0;
        for (std::size_t i = 0; i < cpu.bytes.size(); ++i) worst = std::max(worst, std::abs(int(gpu.bytes[i]) - int(cpu.bytes[i])));
        EXPECT_LE(worst, 1) << "frame " << frame;
    }
}

}  // namespace
