// The OpenCL compositor against the CPU compositor's baseline variant, on the
// first OpenCL device of this machine (PoCL here); every test skips, saying why,
// where there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "compositing/glass.h"
#include "compositing/gpu_records.h"
#include "compositing/opencl_device.h"
#include "compositing/opencl_frame_compositor.h"
#include "compositing/opencl_renderer.h"
#include "compositing/prepare.h"
#include "compositing/render_cpu.h"
#include "host_frame.h"
#include "kit/thrown_message.h"


// The scenes are built when the program starts, glass maps with the engine's
// parallel loops among them. This file checks pictures, not threading; under
// ThreadSanitizer the worker pool's own range splitting and task bookkeeping
// (libtbb and its inline headers, uninstrumented hand-offs) are set aside so that
// listing the tests does not fail.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    // Each line is one ThreadSanitizer suppression: race_top matches only a report's top frame,
    // while race matches any frame of the report's stack.
    return "race_top:oneapi/tbb/\n"
           "race_top:tbb::detail\n"
           "race_top:image/parallel.h\n"
           "race:tbb::detail::d1::fold_tree\n"
           "race:tbb::detail::d1::node::node\n";
}

namespace {

using quil::PreparedLayer;
using quiltest::HostFrame;
using quiltest::Px;
using quiltest::Rows;

// The per-channel limit. Both compositors take the same single-precision
// operations in the same order, so they differ only where a built-in (floor,
// sqrt, division) rounds differently on the device.
constexpr float kTolerance = 1e-5f;
// Used to build sources, layer images and layer settings with non-finite values, which both
// compositors must turn into the same output.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// One device for the whole file (making a context costs PoCL a few threads).
quil::OpenCLDevice* device() {
    // Created once, on first call, under the language's guarantee for function-local statics. It
    // is null when OpenCL is unavailable, so every caller that dereferences it runs REQUIRE_OPENCL
    // first.
    static std::unique_ptr<quil::OpenCLDevice> d = [] {
        return quil::openCLUnavailable() ? nullptr : std::make_unique<quil::OpenCLDevice>();
    }();
    return d.get();
}

// The do-while makes the macro a single statement. GTEST_SKIP returns from the test body, so the
// rest of the test never runs without a device.
#define REQUIRE_OPENCL()                                                              \
    do {                                                                              \
        if (const auto why = quil::openCLUnavailable()) GTEST_SKIP() << "OpenCL: " << *why; \
    } while (0)

template <class F>
quil::SharedRGBA makeImage(int w, int h, F f) {
    auto img = std::make_shared<quil::RGBA>(w, h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            const Px p = f(c, r);
            // 16 bytes is one RGBA pixel of four floats, written at column c of row r.
            std::memcpy(img->row(r) + c * 4, p.data(), 16);
        }
    return img;
}

// Premultiplied colours that change across the image, alpha 0.25 to 1.
quil::SharedRGBA patternImage(int w, int h, int seed = 0) {
    return makeImage(w, h, [=](int c, int r) {
        // Alpha takes 11 steps from 0.25 to 1. For example, c = 1, r = 0, seed 0 gives 7 % 11 = 7
        // and alpha 0.25 + 0.75 * 0.7 = 0.775. Each colour is a fraction in [0, 1] times alpha, so
        // it never exceeds alpha.
        const float a = 0.25f + 0.75f * float((c * 7 + r * 3 + seed) % 11) / 10.0f;
        return Px{a * float((c + seed) % 13) / 12.0f, a * float((r * 5 + seed) % 17) / 16.0f,
                  a * float((c * r + seed) % 7) / 6.0f, a};
    });
}

// Source pixels that differ by position, alpha below 1 (straight colour when read
// as unpremultiplied).
Px textured(int x, int y) {
    return {0.05f + 0.013f * float((x * 3 + y) % 37), 0.2f + 0.011f * float((y * 5 + x) % 41), 0.5f,
            0.4f + 0.012f * float((x + 2 * y) % 29)};
}

// A layer placed by quil::prepare over a W x H frame.
PreparedLayer placed(quil::SharedRGBA img, int W, int H, quil::Layer l) {
    // The width is read before img is moved into prepare, and it serves as the layer's reference
    // size.
    const int width = img->width;
    return quil::prepare(std::move(img), width, l, quil::Motion{}, W, H);
}

quil::Layer layerAt(double x, double y, double size, double angle = 0, int blend = 0) {
    quil::Layer l;
    l.x = x;
    l.y = y;
    l.size = size;
    l.angle = angle;
    l.blendMode = blend;
    return l;
}

// A glass layer of `kind` (softened map for softness >= 0.3) with its optics.
PreparedLayer glassLayer(int kind, double softness, int W, int H, quil::Layer l, float refraction, float dispersion,
                         float radius, float veil) {
    // Tilt is zero in both directions, so only kind and softness vary between the glass scenes.
    const quil::SharedRGBA map = quil::glassMap(kind, 0, 0, softness);
    PreparedLayer p = quil::prepare(map, map->width, l, quil::Motion{}, W, H);
    p.glassKind = kind;
    p.refraction = refraction;
    p.dispersion = dispersion;
    p.radius = radius;
    p.veil = veil;
    return p;
}

// Frame bounds, row order and padding (floats per row beyond the pixels).
struct FrameSpec {
    // The default bounds equal W by H below, the frame the layers are placed over.
    int x0 = 0, y0 = 0, x1 = 48, y1 = 36;
    Rows rows = Rows::bottomFirst;
    int pad = 0;
};

struct Scene {
    std::string name;
    FrameSpec src, dst;
    std::optional<quil::Window> window;  // default: the destination's bounds
    // Copied onto the surfaces in compare; the CPU and the device read the same flags.
    bool srcUnpremultiplied = false, srcOpaque = false, dstUnpremultiplied = false;
    std::function<Px(int, int)> srcPixels = textured;
    std::vector<PreparedLayer> layers;
};

// Lets gtest print a scene parameter by its name rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const Scene& s) { return os << s.name; }

// Held by pointer because HostFrame cannot be copied: its surface points into its own storage.
std::unique_ptr<HostFrame> frame(const FrameSpec& f) {
    return std::make_unique<HostFrame>(f.x0, f.y0, f.x1, f.y1, f.rows, f.pad);
}

// The destination starts with a marker, so pixels outside the window must stay.
constexpr Px kMarker = {0.3f, -2.0f, 7.0f, 0.6f};

// Renders the scene on the CPU (baseline variant) and on the device; returns
// the worst per-channel difference and where (NaN in both counts as equal, NaN
// in one as infinite).
struct Comparison {
    float worst = 0;
    std::string where;
};

void fillMarker(HostFrame& f) {
    f.fill([](int, int) { return kMarker; });
}

// Both destination frames start with the marker, so pixels outside the window must come back
// unchanged from each compositor. The GPU side uploads copies of the host storage (padding and
// marker included), renders, then reads the whole buffer back, and the comparison walks every
// destination pixel, not only the window.
Comparison compare(const Scene& s, quil::OpenCLRenderer& renderer) {
    auto src = frame(s.src);
    src->fill(s.srcPixels);
    src->surface.unpremultiplied = s.srcUnpremultiplied;
    src->surface.opaque = s.srcOpaque;
    auto cpu = frame(s.dst), gpu = frame(s.dst);
    fillMarker(*cpu);
    fillMarker(*gpu);
    cpu->surface.unpremultiplied = gpu->surface.unpremultiplied = s.dstUnpremultiplied;
    // Fields are x0, y0, x1, y1, in the same order as the frame bounds.
    const quil::Window window =
        s.window.value_or(quil::Window{s.dst.x0, s.dst.y0, s.dst.x1, s.dst.y1});

    quil::renderCPU(src->surface, cpu->surface, window, s.layers, quil::CpuVariant::baseline);

    quil::OpenCLDevice& d = *device();
    // Four bytes per float, over the whole storage including row padding, so the device buffer has
    // the host's exact layout.
    const std::size_t srcBytes = src->storage.size() * 4, dstBytes = gpu->storage.size() * 4;
    quil::ClMem srcBuffer = d.buffer(srcBytes, src->storage.data());
    quil::ClMem dstBuffer = d.buffer(dstBytes, gpu->storage.data());
    quil::Surface srcSurface = src->surface, dstSurface = gpu->surface;
    // The surfaces keep bounds, row bytes and flags but carry the buffer handle in data, which is
    // where the renderer looks for its device memory.
    srcSurface.data = reinterpret_cast<float*>(srcBuffer.get());
    dstSurface.data = reinterpret_cast<float*>(dstBuffer.get());
    renderer.render(d.queue(), srcSurface, dstSurface, window, s.layers);
    // The device result lands in gpu's storage, so get() reads it through the same surface layout
    // as the CPU frame.
    d.read(dstBuffer.get(), gpu->storage.data(), dstBytes);

    Comparison c;
    for (int y = s.dst.y0; y < s.dst.y1; ++y)
        for (int x = s.dst.x0; x < s.dst.x1; ++x) {
            const Px a = cpu->get(x, y), b = gpu->get(x, y);
            for (int ch = 0; ch < 4; ++ch) {
                float diff = std::fabs(a[ch] - b[ch]);
                // Two NaNs count as equal. Two equal infinities give inf - inf = NaN, which the
                // next branch turns back into 0; a NaN in only one side becomes infinite, so it
                // always fails the tolerance.
                if (std::isnan(a[ch]) && std::isnan(b[ch])) diff = 0;
                else if (std::isnan(diff)) diff = a[ch] == b[ch] ? 0 : kInf;  // NaN in one, or equal infinities
                // Only a strictly larger difference replaces the record, so among equal
                // differences the first in row order is reported.
                if (diff > c.worst || (c.where.empty() && diff > 0)) {
                    c.worst = diff;
                    std::ostringstream os;
                    os << "pixel (" << x << ", " << y << ") channel " << ch << ": cpu " << a[ch] << ", gpu " << b[ch];
                    c.where = os.str();
                }
            }
        }
    return c;
}

// Matches FrameSpec's default bounds, so layers placed over W by H cover the default frames.
constexpr int W = 48, H = 36;

// Source with non-finite values here and there, in every channel.
Px nonFiniteSource(int x, int y) {
    Px p = textured(x, y);
    const int k = x * 7 + y * 13;
    // Every pixel with k divisible by 23 gets a non-finite value in channel k % 4, cycling NaN,
    // +inf, -inf by k / 23. For example, x = 1, y = 3 gives k = 46, so blue becomes -inf; x = y =
    // 0 makes red NaN.
    if (k % 23 == 0) p[k % 4] = (k / 23) % 3 == 0 ? kNaN : ((k / 23) % 3 == 1 ? kInf : -kInf);
    return p;
}

quil::SharedRGBA nonFiniteImage(int w, int h) {
    // The pattern is handed back as a shared image; const_pointer_cast lets this freshly made copy
    // be edited before any layer holds it.
    auto img = std::const_pointer_cast<quil::RGBA>(patternImage(w, h, 3));
    // Every 29th pixel gets one bad channel, k % 4: inf for even k, NaN for odd. For example,
    // pixel 0 has red inf and pixel 29 has green NaN.
    for (int k = 0; k < w * h; k += 29) img->pixels.data()[std::size_t(k) * 4 + std::size_t(k % 4)] = k % 2 ? kNaN : kInf;
    return img;
}

// Each scene starts from the defaults (48 by 36 bottom-first frames, textured source, window equal
// to the destination), and its tweak edits it before it is stored. These are built once, when the
// test suite is instantiated.
std::vector<Scene> scenes() {
    std::vector<Scene> out;
    auto add = [&](std::string name, std::vector<PreparedLayer> layers, auto&& tweak) {
        Scene s;
        s.name = std::move(name);
        s.layers = std::move(layers);
        tweak(s);
        out.push_back(std::move(s));
    };
    auto none = [](Scene&) {};
    const quil::SharedRGBA image = patternImage(40, 30);

    add("no layers", {}, none);
    // Covers blend modes 0 to 5. Opacity and gain are overwritten after prepare, with gain given
    // as the opacity times 1.3.
    for (int mode = 0; mode <= 5; ++mode) {
        PreparedLayer l = placed(image, W, H, layerAt(0.45, 0.55, 0.8, 17, mode));
        l.opacity = 0.8f;
        l.gain = 0.8f * 1.3f;
        add("blend mode " + std::to_string(mode), {l}, none);
    }
    {
        quil::Layer h = layerAt(0.5, 0.5, 0.7);
        h.flipH = true;
        quil::Layer v = layerAt(0.4, 0.6, 0.5);
        v.flipV = true;
        add("flips", {placed(image, W, H, h), placed(patternImage(20, 25, 1), W, H, v)}, none);
    }
    add("rotation", {placed(image, W, H, layerAt(0.5, 0.5, 1.3, 33.5))}, none);
    // The destination is offset from the source. The window reaches past its left and bottom edges
    // and stops short of its right and top, so clipping on every side is compared, marker pixels
    // included.
    add("partial window, frames of other bounds",
        {placed(image, W, H, layerAt(0.3, 0.4, 0.9, -12))}, [](Scene& s) {
            s.src = {0, 0, W, H};
            s.dst = {-6, 5, 40, 44};
            s.window = quil::Window{-10, 2, 30, 40};
        });
    // Top-first rows give negative row bytes. Padding of 8 and 4 floats keeps each row a multiple
    // of 16 bytes (800 and 784 bytes), which the renderer requires.
    add("negative row bytes and padding",
        {placed(image, W, H, layerAt(0.5, 0.5, 0.9, 8)), glassLayer(7, 0, W, H, layerAt(0.6, 0.4, 0.4), 3, 0, 0, 0.1f)},
        [](Scene& s) {
            s.src.rows = Rows::topFirst;
            s.src.pad = 8;
            s.dst.rows = Rows::topFirst;
            s.dst.pad = 4;
        });
    add("unpremultiplied source and destination", {placed(image, W, H, layerAt(0.5, 0.5, 0.6, 5, 2))},
        [](Scene& s) {
            s.srcUnpremultiplied = true;
            s.dstUnpremultiplied = true;
        });
    add("opaque source", {placed(image, W, H, layerAt(0.5, 0.5, 0.6, -5))}, [](Scene& s) { s.srcOpaque = true; });
    add("opaque unpremultiplied source under glass",
        {glassLayer(9, 0, W, H, layerAt(0.5, 0.5, 0.8), 4, 0.3f, 0, 0.2f)}, [](Scene& s) {
            s.srcOpaque = true;
            s.srcUnpremultiplied = true;
        });
    add("glass with dispersion and softening",
        {glassLayer(5, 6, W, H, layerAt(0.5, 0.5, 0.9, 20), 5.5f, 0.35f, 1.75f, 0.13f)}, none);
    {
        PreparedLayer g = glassLayer(1, 0, W, H, layerAt(0.5, 0.5, 1.2, -30), 4, 0.2f, 1.2f, 0.3f);
        g.blendMode = 4;  // an Overlay glass
        g.opacity = 0.7f;
        g.gain = 0.7f * 0.5f;
        add("blended glass", {g}, none);
    }
    add("glass over an image layer",
        {placed(image, W, H, layerAt(0.4, 0.5, 0.7, 10)),
         glassLayer(7, 0, W, H, layerAt(0.5, 0.5, 0.6), 6, 0.25f, 1.0f, 0.13f)},
        none);
    {
        // Five ordinary layers, modes 0 to 4. Five is one more than a single pass takes, so this
        // exercises layer-by-layer rendering.
        std::vector<PreparedLayer> five;
        for (int i = 0; i < 5; ++i) {
            PreparedLayer l = placed(patternImage(18 + i * 3, 14 + i * 2, i), W, H,
                                     layerAt(0.2 + 0.15 * i, 0.3 + 0.1 * i, 0.5, 11.0 * i, i % 6));
            l.opacity = 0.9f;
            l.gain = 0.9f;
            five.push_back(std::move(l));
        }
        add("five layers", five, none);
        // Captures five by reference, which holds because add runs the tweak at once. The third
        // layer is replaced by glass, so glass refracts a composite of two layers below it.
        add("five layers, glass in the middle", five, [&](Scene& s) {
            s.layers[2] = glassLayer(2, 0, W, H, layerAt(0.5, 0.5, 0.8), 5, 0.1f, 0, 0.05f);
        });
    }
    add("non-finite source under layers and glass",
        {placed(image, W, H, layerAt(0.5, 0.5, 0.6, 0, 5)), glassLayer(3, 0, W, H, layerAt(0.5, 0.5, 1), 4, 0.4f, 1, 0)},
        [](Scene& s) { s.srcPixels = nonFiniteSource; });
    add("non-finite glass light in one pass", {glassLayer(7, 2, W, H, layerAt(0.5, 0.5, 0.9), 6, 0.3f, 1.5f, 0.2f)},
        [](Scene& s) { s.srcPixels = nonFiniteSource; });
    add("non-finite layer pixels", {placed(nonFiniteImage(30, 24), W, H, layerAt(0.5, 0.5, 0.7, 23)),
                                    placed(nonFiniteImage(30, 24), W, H, layerAt(0.4, 0.5, 0.7, 0, 1))},
        none);
    {
        // NaN and infinite settings, not pixels: a NaN opacity, and a glass with non-finite
        // refraction, dispersion, radius and veil.
        PreparedLayer nanOpacity = placed(image, W, H, layerAt(0.5, 0.5, 0.7));
        nanOpacity.opacity = kNaN;
        PreparedLayer nanGlass = glassLayer(7, 0, W, H, layerAt(0.5, 0.5, 0.5), kNaN, kInf, kNaN, kNaN);
        add("non-finite layer settings", {nanOpacity, nanGlass}, none);
    }
    return out;
}

class OpenCLScenes : public testing::TestWithParam<Scene> {};

// A new renderer for each scene, so each case also covers building the kernel.
TEST_P(OpenCLScenes, MatchCpuBaseline) {
    REQUIRE_OPENCL();
    quil::OpenCLRenderer renderer;
    const Comparison c = compare(GetParam(), renderer);
    EXPECT_LE(c.worst, kTolerance) << c.where;
}

std::string sceneName(const testing::TestParamInfo<Scene>& info) {
    std::string name;
    // gtest parameter names allow only letters, digits and underscores. For example, "blend mode
    // 0" becomes "blend_mode_0".
    for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Table, OpenCLScenes, testing::ValuesIn(scenes()), sceneName);

// The kernel reads the records with exactly the layout the host writes.
TEST(OpenCLRecords, KernelSeesTheHostLayout) {
    REQUIRE_OPENCL();
    // The probe is appended to the real kernel text, so it measures the device's own Config, Layer
    // and Layers definitions rather than copies of them.
    const std::string probe = std::string(quil::foregroundKernelSource()) + R"(
__kernel void layout(__global int* out) {
    Config c;
    Layer l;
    __private char* cb = (__private char*)&c;
    __private char* lb = (__private char*)&l;
    out[0] = sizeof(Config);
    out[1] = (int)((__private char*)&c.window - cb);
    out[2] = (int)((__private char*)&c.source - cb);
    out[3] = (int)((__private char*)&c.output - cb);
    out[4] = (int)((__private char*)&c.stride - cb);
    out[5] = (int)((__private char*)&c.flags - cb);
    out[6] = sizeof(Layer);
    out[7] = (int)((__private char*)&l.u - lb);
    out[8] = (int)((__private char*)&l.v - lb);
    out[9] = (int)((__private char*)&l.size - lb);
    out[10] = (int)((__private char*)&l.rect - lb);
    out[11] = (int)((__private char*)&l.optical - lb);
    out[12] = (int)((__private char*)&l.coating - lb);
    out[13] = sizeof(Layers);
}
)";
    quil::OpenCLDevice& d = *device();
    const char* text = probe.c_str();
    cl_int err = CL_SUCCESS;
    quil::ClProgram program(clCreateProgramWithSource(d.context(), 1, &text, nullptr, &err));
    ASSERT_EQ(err, CL_SUCCESS);
    cl_device_id dev = d.device();
    // Built for OpenCL C 1.2 and run as a single work item that writes 14 ints.
    ASSERT_EQ(clBuildProgram(program.get(), 1, &dev, "-cl-std=CL1.2", nullptr, nullptr), CL_SUCCESS);
    quil::ClKernel kernel(clCreateKernel(program.get(), "layout", &err));
    ASSERT_EQ(err, CL_SUCCESS);
    quil::ClMem out = d.buffer(14 * sizeof(int));
    cl_mem o = out.get();
    ASSERT_EQ(clSetKernelArg(kernel.get(), 0, sizeof o, &o), CL_SUCCESS);
    const std::size_t one = 1;
    ASSERT_EQ(clEnqueueNDRangeKernel(d.queue(), kernel.get(), 1, nullptr, &one, &one, 0, nullptr, nullptr), CL_SUCCESS);
    int got[14] = {};
    d.read(o, got, sizeof got);
    using quil::gpu::Config;
    using quil::gpu::Layer;
    // The host side of the same 14 entries, in the same order: sizes and field offsets of
    // quil::gpu::Config, quil::gpu::Layer and quil::gpu::Layers.
    const int want[14] = {int(sizeof(Config)),        int(offsetof(Config, window)), int(offsetof(Config, source)),
                          int(offsetof(Config, output)), int(offsetof(Config, stride)), int(offsetof(Config, flags)),
                          int(sizeof(Layer)),          int(offsetof(Layer, u)),       int(offsetof(Layer, v)),
                          int(offsetof(Layer, size)),  int(offsetof(Layer, rect)),    int(offsetof(Layer, optical)),
                          int(offsetof(Layer, coating)), int(sizeof(quil::gpu::Layers))};
    for (int i = 0; i < 14; ++i) EXPECT_EQ(got[i], want[i]) << "entry " << i;
}

// A small frame pair on the device for the renderer's own rules.
struct DeviceFrames {
    // 16 pixels of 16 bytes make 256-byte rows, a multiple of 16, so the renderer accepts these
    // frames.
    HostFrame src{0, 0, 16, 12}, dst{0, 0, 16, 12};
    quil::ClMem srcBuffer, dstBuffer;
    quil::Surface srcSurface, dstSurface;
    // Both buffers are filled from host storage at construction, and the device surfaces carry the
    // buffer handles in data.
    DeviceFrames() {
        src.fill(textured);
        srcBuffer = device()->buffer(src.storage.size() * 4, src.storage.data());
        dstBuffer = device()->buffer(dst.storage.size() * 4, dst.storage.data());
        srcSurface = src.surface;
        dstSurface = dst.surface;
        srcSurface.data = reinterpret_cast<float*>(srcBuffer.get());
        dstSurface.data = reinterpret_cast<float*>(dstBuffer.get());
    }
    quil::Window window() const { return {0, 0, 16, 12}; }
};

TEST(OpenCLRenderer, RefusesWhatItCannotRead) {
    REQUIRE_OPENCL();
    DeviceFrames f;
    quil::OpenCLRenderer renderer;
    const std::string missing = "Resolve did not provide OpenCL buffers/queue.";
    const std::string stride = "OpenCL RGBA row stride must be aligned to 16 bytes.";
    quil::Surface noData = f.srcSurface;
    noData.data = nullptr;
    quil::Surface padded = f.srcSurface;  // rows of 8 extra bytes
    // 256 + 8 = 264 bytes, not a multiple of 16. paddedDown below is -264, so the check applies to
    // downward strides as well.
    padded.rowBytes += 8;
    quil::Surface paddedDown = f.dstSurface;
    paddedDown.rowBytes = -paddedDown.rowBytes - 8;
    struct Case {
        const char* name;
        cl_command_queue queue;
        quil::Surface src, dst;
        const std::string& message;
    } cases[] = {
        {"no queue", nullptr, f.srcSurface, f.dstSurface, missing},
        {"no source buffer", device()->queue(), noData, f.dstSurface, missing},
        {"no destination buffer", device()->queue(), f.srcSurface, noData, missing},
        {"source rows 8 bytes longer", device()->queue(), padded, f.dstSurface, stride},
        {"destination rows 8 bytes longer, downwards", device()->queue(), f.srcSurface, paddedDown, stride},
    };
    // Every case must be refused with exactly its message.
    for (const Case& c : cases)
        EXPECT_EQ(quil::test::thrownMessage([&] { renderer.render(c.queue, c.src, c.dst, f.window(), {}); }),
                  c.message)
            << c.name;
    // Refused calls must not count as passes.
    EXPECT_EQ(renderer.counters().passes, 0);
}

// Layer images stay on the device by identity: the six most recently used.
TEST(OpenCLRenderer, UploadsEachImageOnceWhileRecent) {
    REQUIRE_OPENCL();
    DeviceFrames f;
    quil::OpenCLRenderer renderer;
    std::vector<quil::SharedRGBA> images;
    for (int i = 0; i < 8; ++i) images.push_back(patternImage(8, 8, i));
    auto layers = [&](std::initializer_list<int> which) {
        std::vector<PreparedLayer> out;
        for (int i : which) out.push_back(placed(images[std::size_t(i)], 16, 12, layerAt(0.5, 0.5, 0.5)));
        return out;
    };
    auto uploadsFor = [&](std::initializer_list<int> which) {
        const std::int64_t before = renderer.counters().uploads;
        renderer.render(device()->queue(), f.srcSurface, f.dstSurface, f.window(), layers(which));
        return renderer.counters().uploads - before;
    };
    EXPECT_EQ(uploadsFor({0, 1, 2}), 3);
    EXPECT_EQ(uploadsFor({0, 1, 2}), 0) << "the same images again";
    // Both are still held, so nothing is uploaded. They become the most recent: 2 0 1.
    EXPECT_EQ(uploadsFor({2, 0}), 0);
    EXPECT_EQ(uploadsFor({3, 4, 5}), 3);  // now 3 4 5 2 0 1
    EXPECT_EQ(uploadsFor({6}), 1);        // 6 3 4 5 2 0: 1 is dropped
    // 0 is still among the six, so it is not uploaded.
    EXPECT_EQ(uploadsFor({0}), 0);
    // 1 was dropped a step earlier, so it is uploaded again.
    EXPECT_EQ(uploadsFor({1}), 1);
    // An equal copy is another image.
    images[7] = std::make_shared<quil::RGBA>(*images[0]);
    EXPECT_EQ(uploadsFor({7}), 1);
    // Waits for the queued passes before the frames and buffers go out of scope.
    device()->finish();
}

// A kernel text that does not build fails with the build log and leaves the
// kernel built before in place, with its uploads.
TEST(OpenCLRenderer, BuildFailureKeepsThePreviousKernel) {
    REQUIRE_OPENCL();
    DeviceFrames f;
    quil::OpenCLRenderer renderer;
    const std::vector<PreparedLayer> layers = {placed(patternImage(8, 8), 16, 12, layerAt(0.5, 0.5, 0.5))};
    renderer.render(device()->queue(), f.srcSurface, f.dstSurface, f.window(), layers);
    // One build for the first context. The checks below rely on this count staying unchanged.
    ASSERT_EQ(renderer.counters().builds, 1);

    // A second context on the same device needs a build of its own.
    quil::OpenCLDevice other;
    quil::ClMem src = other.buffer(f.src.storage.size() * 4, f.src.storage.data());
    quil::ClMem dst = other.buffer(f.dst.storage.size() * 4, f.dst.storage.data());
    quil::Surface otherSrc = f.srcSurface, otherDst = f.dstSurface;
    otherSrc.data = reinterpret_cast<float*>(src.get());
    otherDst.data = reinterpret_cast<float*>(dst.get());
    renderer.setKernelSource("__kernel void foreground(__global float4* p) { p[0] = undeclared_name; }");
    const std::string message = quil::test::thrownMessage(
        [&] { renderer.render(other.queue(), otherSrc, otherDst, f.window(), layers); });
    // rfind with position 0 tests for a prefix.
    EXPECT_EQ(message.rfind("OpenCL kernel: ", 0), 0u) << message;
    EXPECT_NE(message.find("undeclared_name"), std::string::npos) << "the build log names the fault: " << message;

    // The first context still renders with its kernel and images.
    const quil::OpenCLRenderer::Counters before = renderer.counters();
    renderer.render(device()->queue(), f.srcSurface, f.dstSurface, f.window(), layers);
    const quil::OpenCLRenderer::Counters after = renderer.counters();
    // The failed build neither rebuilt nor re-uploaded anything for the first context, and its
    // render still counts one more pass.
    EXPECT_EQ(after.builds, before.builds);
    EXPECT_EQ(after.uploads, before.uploads);
    EXPECT_EQ(after.passes, before.passes + 1);

    // A source without the kernel's entry builds but gives no kernel.
    renderer.setKernelSource("__kernel void other(__global float4* p) { p[0] = (float4)(0.0f); }");
    EXPECT_EQ(quil::test::thrownMessage([&] { renderer.render(other.queue(), otherSrc, otherDst, f.window(), layers); }),
              "Could not compile the OpenCL foreground kernel.");
    device()->finish();
}

// Layer by layer takes one pass per layer; four or fewer ordinary layers, or a
// glass layer alone, take one.
TEST(OpenCLRenderer, PassesPerLayerOnlyWhereNeeded) {
    REQUIRE_OPENCL();
    DeviceFrames f;
    const quil::SharedRGBA img = patternImage(8, 8);
    const PreparedLayer plain = placed(img, 16, 12, layerAt(0.5, 0.5, 0.5));
    const PreparedLayer glass = glassLayer(7, 0, 16, 12, layerAt(0.5, 0.5, 0.5), 2, 0, 0, 0);
    struct Case {
        const char* name;
        std::vector<PreparedLayer> layers;
        int passes;
    } cases[] = {
        {"no layers", {}, 1},
        {"four layers", {plain, plain, plain, plain}, 1},
        {"five layers", {plain, plain, plain, plain, plain}, 5},
        {"glass alone", {glass}, 1},
        {"glass over a layer", {plain, glass}, 2},
    };
    for (const Case& c : cases) {
        // A fresh renderer each time, so the pass counter starts at zero.
        quil::OpenCLRenderer renderer;
        renderer.render(device()->queue(), f.srcSurface, f.dstSurface, f.window(), c.layers);
        EXPECT_EQ(renderer.counters().passes, c.passes) << c.name;
    }
    device()->finish();
}

// A frame in host memory composited on a device of its own: the CPU's picture,
// the frame sent to the device once while it stays the same.
TEST(OpenCLFrameCompositor, MatchesTheCpuAndSendsEachFrameOnce) {
    REQUIRE_OPENCL();
    const quil::SharedRGBA frame = patternImage(40, 30, 5), next = patternImage(40, 30, 6);
    const std::vector<PreparedLayer> layers = {
        placed(patternImage(20, 16), 40, 30, layerAt(0.4, 0.5, 0.6, 15)),
        glassLayer(7, 0, 40, 30, layerAt(0.5, 0.5, 0.5), 4, 0.2f, 1, 0.1f)};
    quil::OpenCLFrameCompositor gpu;
    std::vector<float> got(40 * 30 * 4), want(40 * 30 * 4);
    // frame is rendered twice and next once. The repeat of the same shared image is not sent
    // again, so two frame uploads are expected.
    for (const quil::SharedRGBA& f : {frame, frame, next}) {
        gpu.render(f, layers, got.data());
        quil::Surface src;
        src.data = const_cast<float*>(f->pixels.data());
        src.x1 = 40;
        src.y1 = 30;
        // A bottom-first host layout of 40 pixels of 16 bytes, used as the CPU reference over the
        // same image.
        src.rowBytes = 40 * 16;
        quil::Surface dst = src;
        dst.data = want.data();
        quil::renderCPU(src, dst, {0, 0, 40, 30}, layers, quil::CpuVariant::baseline);
        float worst = 0;
        for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LE(worst, kTolerance);
    }
    EXPECT_EQ(gpu.frameUploads(), 2);
    EXPECT_FALSE(gpu.deviceName().empty());
}

// One renderer serves several render threads: each call binds its own frames,
// images and records and queues its pass before the next call starts.
TEST(OpenCLRenderer, RenderThreadsShareOneRenderer) {
    REQUIRE_OPENCL();
    // Four threads each compare their own scene eight times through one renderer, while compare
    // gives each call frames and device buffers of its own.
    constexpr int kThreads = 4, kRounds = 8;
    quil::OpenCLRenderer renderer;
    std::vector<Scene> work;
    for (int t = 0; t < kThreads; ++t) {
        Scene s;
        s.name = "thread " + std::to_string(t);
        s.layers = {placed(patternImage(30 + t, 20 + t, t), W, H, layerAt(0.3 + 0.1 * t, 0.5, 0.6, 20.0 * t, t)),
                    glassLayer(1 + t, 0, W, H, layerAt(0.5, 0.5, 0.5), 3.0f + float(t), 0.1f, 0, 0.1f)};
        // Shifting the source by 5 * t gives each thread a different picture, so one thread's
        // output landing in another's frame would show as a difference.
        s.srcPixels = [t](int x, int y) { return textured(x + 5 * t, y); };
        work.push_back(std::move(s));
    }
    std::vector<float> worst(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread writes only its own slot of worst and only reads work, so the threads
            // share nothing but the renderer and the device.
            for (int round = 0; round < kRounds; ++round) worst[std::size_t(t)] = std::max(worst[std::size_t(t)], compare(work[std::size_t(t)], renderer).worst);
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_LE(worst[std::size_t(t)], kTolerance) << work[std::size_t(t)].name;
}

}  // namespace
