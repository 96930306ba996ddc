/*
 * Converts between the host effect's data and the studio's layer records. sceneBackdrop sizes the
 * host image with backdropSize and samples it into a top-down, premultiplied RGBA. sceneFps,
 * sceneLayerName, sceneGlassSoftness and scenePreviewImage derive the values the studio shows for
 * each layer. sceneEdits compares the records the studio opened with against its result and
 * produces one parameter write per change, converting refraction from the studio scale back to the
 * effect's.
 */
#include "studio/scene_exchange.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "compositing/glass.h"
#include "image/resize.h"
#include "media/catalog.h"

namespace quil {

PixelSize backdropSize(int width, int height) {
    if (width < 1 || height < 1) return {};
    const int w = std::min(width, kBackdropMaxWidth);
    // For example, 1920 x 1080 gives 1280 x round(1080 x 1280 / 1920) = 720, and 800 x 600 stays
    // as it is.
    const double h = std::round(double(height) * w / width);
    // A very wide source such as 5000 x 1 would round to height 0, so it gets at least 1.
    return {w, std::max(1, int(h))};
}

RGBA sceneBackdrop(const HostPixels& source) {
    const PixelSize size = backdropSize(source.width, source.height);
    // backdropSize returns width 0 only when a side is below 1.
    if (!source.data || size.width == 0) return {};
    RGBA out(size.width, size.height, noInit);
    const auto* base = static_cast<const unsigned char*>(source.data);
    for (int r = 0; r < size.height; ++r) {
        // Rows below the top of the image; host rows are counted from the bottom.
        const long long fromTop = (long long)r * source.height / size.height;
        // For a 1080-row source shown in 720 rows, r = 0 reads host row 1079 (the top), and r =
        // 719 reads host row 1.
        const long long hostRow = source.height - 1 - fromTop;
        // The row offset is a 64-bit product with the signed rowBytes, so a negative pitch steps
        // the other way without int overflow.
        const auto* row = reinterpret_cast<const float*>(base + hostRow * source.rowBytes);
        float* dst = out.row(r);
        for (int c = 0; c < size.width; ++c) {
            // The 64-bit product keeps c x width from overflowing int; each pixel spans four
            // floats.
            const float* p = row + std::size_t((long long)c * source.width / size.width) * 4;
            float* q = dst + std::size_t(c) * 4;
            const float a = source.opaque ? 1.0f : p[3];
            // Straight-alpha colour is multiplied by alpha here. Premultiplied colour passes with
            // k = 1, and an opaque image has a = 1, so its colour is unchanged either way.
            const float k = source.straightAlpha ? a : 1.0f;
            q[0] = p[0] * k;
            q[1] = p[1] * k;
            q[2] = p[2] * k;
            q[3] = a;
        }
    }
    return out;
}

double sceneFps(double reported) {
    // NaN and infinities fail isfinite; zero and negative rates fail the second test.
    return std::isfinite(reported) && reported > 0 ? reported : kFallbackFps;
}

std::string sceneLayerName(const std::string& file, std::int64_t asset, std::int64_t glass) {
    // Clamping maps an out-of-range parameter onto a kind; 0 means the layer is not glass.
    const int kind = int(std::clamp<std::int64_t>(glass, 0, 9));
    if (kind != 0) return glassName(kind);
    if (!file.empty()) {
        const std::size_t slash = file.find_last_of('/');
        // Only '/' separates the name, so "clips/a.mov" gives "a.mov", and a file without a slash
        // is shown whole.
        return slash == std::string::npos ? file : file.substr(slash + 1);
    }
    return catalogEntry(asset).name;
}

double sceneGlassSoftness(int kind, double blur, double size) {
    const double side = kind == kDrinkingGlass ? kDrinkingGlassMapSize : kGlassMapSize;
    // For example, a non-drinking glass with blur 48 at size 1 gives 768 x 48 / 1920 = 19.2. The
    // 0.02 floor rules out division by zero or by a negative size.
    return side * blur / (std::max(size, 0.02) * kRefractionScale);
}

SharedRGBA scenePreviewImage(SharedRGBA image) {
    if (!image) return image;
    const int longer = std::max(image->width, image->height);
    // The same shared pointer is returned, so no pixels are copied.
    if (longer <= kScenePreviewMaxSide) return image;
    const double m = double(kScenePreviewMaxSide) / longer;
    // For example, 1920 x 1080 gives m = 1/3 and so 640 x 360.
    const int w = std::max(1, int(std::floor(image->width * m)));
    const int h = std::max(1, int(std::floor(image->height * m)));
    return std::make_shared<const RGBA>(resize(*image, w, h));
}

std::vector<SceneEdit> sceneEdits(const SceneLayers& before, const SceneResult& result) {
    std::vector<SceneEdit> edits;
    for (int i = 0; i < 3; ++i) {
        const std::string prefix = "layer" + std::to_string(i + 1);
        const SceneLayer& was = before[std::size_t(i)];
        const Layer& p0 = was.placement;
        const Layer& p = result.placements[std::size_t(i)];
        const SceneLayer& now = result.layers[std::size_t(i)];
        // The comparison is exact, so any change at all, however small, produces a write.
        auto number = [&](const char* suffix, double old, double value) {
            if (old != value) edits.push_back({prefix + suffix, value});
        };
        // Flags arrive as bools promoted to int, so they are written as 0 or 1.
        auto integer = [&](const char* suffix, int old, int value) {
            if (old != value) edits.push_back({prefix + suffix, value});
        };
        integer("DepthZoom", p0.depthZoom, p.depthZoom);
        number("Parallax", p0.parallax, p.parallax);
        number("X", p0.x, p.x);
        number("Y", p0.y, p.y);
        number("Size", p0.size, p.size);
        integer("BlendMode", p0.blendMode, p.blendMode);
        number("Opacity", p0.opacity, p.opacity);
        number("Exposure", p0.exposure, p.exposure);
        integer("Loop", was.loop, now.loop);
        number("VideoStart", was.videoStart, now.videoStart);
        number("VideoOffset", was.videoOffset, now.videoOffset);
        integer("BlurStyle", was.blurStyle, now.blurStyle);
        number("Rotation", p0.angle, p.angle);
        integer("FlipH", p0.flipH, p.flipH);
        integer("FlipV", p0.flipV, p.flipV);
        integer("Enabled", was.enabled, now.enabled);
        number("TiltX", was.tiltX, now.tiltX);
        number("TiltY", was.tiltY, now.tiltY);
        number("Blur", was.blur, now.blur);
        number("Clarity", was.clarity, now.clarity);
        // Compared on the studio's scale, written on the effect's.
        if (was.refraction != now.refraction)
            edits.push_back({prefix + "Refraction", now.refraction * kRefractionScale});
        number("Dispersion", was.dispersion, now.dispersion);
        // All three are written together whenever the source changed, even if some values match.
        if (now.mediaChanged) {
            edits.push_back({prefix + "Asset", int(now.asset)});
            edits.push_back({prefix + "File", now.file});
            edits.push_back({prefix + "Material", int(now.glass)});
        }
    }
    return edits;
}

}  // namespace quil
