/*
 * Computes the values behind the studio's layer controls: the defaults a layer resets to, whether
 * its source is a video, how much of each video is left to play, and the texts that describe it.
 * sourceIsVideo is shared by playsInPreview and mediaNote. remainingSeconds gives one layer's
 * figure, and playbackMaximum reduces a span of such figures to one slider range.
 */
#include "studio/scene_controls.h"

#include <algorithm>
#include <cstdio>

#include "media/catalog.h"

namespace quil {

double blurDefault(const SceneLayer& layer) { return layer.glass != 0 ? 18 : 48; }

void resetLayer(SceneLayer& layer) {
    Layer& p = layer.placement;
    p.x = 0.5;
    p.y = 0.5;
    p.size = kScaleDefault;
    p.angle = kRotationDefault;
    // Proximity starts at the layer's reference, so depthDetail then shows a depth scale of 1 when
    // reference is at least 0.25.
    p.parallax = layer.reference;
    p.flipH = false;
    p.flipV = false;
    p.depthZoom = false;
    p.blendMode = kBlendNormal;
    p.opacity = kOpacityDefault;
    p.exposure = 0;
    layer.blurStyle = 0;
    // Reset leaves glass unchanged, so the existing kind picks the default: a glass layer gets 18.
    layer.blur = blurDefault(layer);
    // Stored on the studio scale: 36 / 1920 = 0.01875.
    layer.refraction = kRefractionDefault / 1920;
    layer.dispersion = kDispersionDefault;
    layer.clarity = kClarityDefault;
    layer.tiltX = kTiltDefault;
    layer.tiltY = kTiltDefault;
}

bool sourceIsVideo(const SceneLayer& layer) {
    if (layer.glass != 0) return false;
    // An empty file means an included asset, so the catalogue's file name decides.
    return isVideo(layer.file.empty() ? std::string(catalogEntry(layer.asset).file) : layer.file);
}

bool playsInPreview(const SceneLayer& layer) { return layer.enabled && sourceIsVideo(layer); }

double remainingSeconds(const SceneLayer& layer, double duration) {
    // For example, timelineFrame 48, videoStart 0, fps 24 and offset 1 give a start of 3 s, so a
    // 10 s clip leaves 7 s.
    const double start =
        layer.loop ? 0 : std::max(0.0, (layer.timelineFrame - layer.videoStart) / layer.fps + layer.videoOffset);
    return std::max(0.0, duration - start);
}

double playbackMaximum(std::span<const double> remaining) {
    // The 0.1 floor keeps the slider's range above zero when no video is left to play.
    double longest = 0.1;
    for (double r : remaining) longest = std::max(longest, r);
    return longest;
}

std::string mediaNote(const SceneLayer& layer) {
    if (layer.glass != 0) return "Local refraction \u00b7 live shot preview";
    if (sourceIsVideo(layer)) return "Video foreground \u00b7 Play previews motion over this shot frame";
    return "Drag in Camera to position the layer";
}

std::string depthDetail(const SceneLayer& layer) {
    const double parallax = layer.placement.parallax;
    char text[96];
    // The 0.25 floor keeps the depth scale from shrinking towards zero: parallax 0.1 at reference
    // 1 reads "0.25× depth scale · 0.10× parallax".
    std::snprintf(text, sizeof text, "%.2f\u00d7 depth scale \u00b7 %.2f\u00d7 parallax",
                  std::max(parallax, 0.25) / layer.reference, parallax);
    return text;
}

}  // namespace quil
