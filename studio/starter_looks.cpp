/*
 * Seeds the studio from a fixed table of looks. starterLooks copies the table's names in order.
 * starterLook copies the caller's layers, strips every layer's media and switches off the last two
 * layers. It then resets layer 1's placement, lens and glass optics to fixed base values and
 * overlays whatever the chosen look sets.
 */
#include "studio/starter_looks.h"

#include <optional>
#include <stdexcept>

#include "compositing/glass.h"
#include "media/catalog.h"

namespace quil {

namespace {

// What a look changes on layer 1's base; an empty value keeps the base.
struct Look {
    const char* name;
    int asset;  // catalogue index of the source, or -1 for a glass object
    int glass;  // glass kind when asset is -1
    // The table fills these by position: x, y, size, angle, parallax, opacity, exposure, then
    // blur. For "Near leaves" that is x 0.1, y 0.75, size 1.5, angle 25, parallax 4, the base
    // opacity, exposure -0.7 and blur 64.
    std::optional<double> x, y, size, angle, parallax, opacity, exposure;
    double blur;
    bool depthZoom = false;
    bool loop = true;
    int blurStyle = 0;
};

constexpr std::nullopt_t keep = std::nullopt;

// Placement values are fractions of the frame, angles degrees, blur in pixels
// of a 1920-pixel-wide frame.
const Look kLooks[kStarterLookCount] = {
    {"Near leaves", 45, 0, 0.1, 0.75, 1.5, 25, 4.0, keep, -0.7, 64},
    {"Soft chain-link", 18, 0, keep, keep, 1.9, -8, 4.0, keep, -1.0, 72},
    {"Close prism", -1, 5, 0.93, 0.6, 1.15, 23, 4.0, keep, keep, 14},
    {"Sheer linen", 22, 0, 0.03, keep, 1.8, keep, 4.0, 0.94, keep, 72},
    {"Open doorway", 58, 0, keep, keep, keep, keep, 2.2, keep, keep, 32, /*depthZoom=*/true},
    {"Event guest", 59, 0, 0.22, keep, 1.4, keep, keep, keep, keep, 84},
    {"Passing edge wipe", 60, 0, keep, keep, 1.15, keep, keep, keep, keep, 84, false, /*loop=*/false},
    {"String-light bokeh", 53, 0, keep, 0.16, 1.25, keep, 4.0, 0.75, keep, 64, false, true, /*blurStyle=*/1},
};

}  // namespace

std::vector<std::string> starterLooks() {
    std::vector<std::string> names;
    for (const Look& look : kLooks) names.emplace_back(look.name);
    return names;
}

SceneLayers starterLook(int index, const SceneLayers& current) {
    if (index < 0 || index >= kStarterLookCount) throw std::runtime_error("Unknown starter look.");
    const Look& look = kLooks[index];
    // Working on a copy leaves current untouched; resetting the shared pointers below only drops
    // this copy's references.
    SceneLayers layers = current;
    for (SceneLayer& l : layers) {
        l.image.reset();
        l.unblurred.reset();
        l.video.reset();
        l.videoPath.clear();
    }
    layers[1].enabled = false;
    layers[2].enabled = false;

    SceneLayer& l = layers[0];
    Layer& p = l.placement;
    l.enabled = true;
    l.mediaChanged = true;
    l.file.clear();
    l.glass = 0;
    p.x = look.x.value_or(0.5);
    p.y = look.y.value_or(0.5);
    p.size = look.size.value_or(1.0);
    p.angle = look.angle.value_or(0);
    // Without a look value the parallax takes the slot's own reference, so a look that names none
    // keeps layer 1 at its reference proximity.
    p.parallax = look.parallax.value_or(l.reference);
    p.opacity = look.opacity.value_or(1.0);
    p.exposure = look.exposure.value_or(0);
    p.flipH = false;
    p.flipV = false;
    p.depthZoom = look.depthZoom;
    p.blendMode = 0;
    l.blurStyle = look.blurStyle;
    l.blur = look.blur;
    l.tiltX = 0;
    l.tiltY = 0;
    l.refraction = 0.0125;
    l.dispersion = 0.045;
    l.clarity = 88;
    l.loop = look.loop;
    l.videoStart = l.timelineFrame;
    l.videoOffset = 0;
    // A glass look (asset -1) sets glass and leaves the layer's asset index as it was; the display
    // name comes from the catalogue or from the glass kind.
    if (look.asset >= 0) {
        l.asset = look.asset;
        l.name = catalogEntry(look.asset).name;
    } else {
        l.glass = look.glass;
        l.name = glassName(look.glass);
    }
    return layers;
}

}  // namespace quil
