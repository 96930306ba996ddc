#pragma once
// The studio preview's layer preparation: a scene layer's media brought to
// preview size, defocused (or its glass map made) and turned into the texture of
// its 3-D plane; and the studio's layers reduced to prepared layers for the
// composite over the shot frame. The blur, glass map and glass optics follow the
// render action's own steps (media/layer_steps.h), so for the same settings the
// preview shows what a render shows, at preview size.
//
// Units: `blur` in pixels of a 1920-pixel-wide frame across the layer's width;
// `refraction` and `roughness` in the studio scale (frame widths), as
// quil::SceneLayer holds them.
#include <string>
#include <vector>

#include "compositing/prepare.h"
#include "image/rgba.h"
#include "studio/preview_bitmap.h"
#include "studio/scene_layer.h"

namespace quil {

// The longest side, in pixels, of a preview image (still, video frame).
inline constexpr int kPreviewSide = 640;

// Prepares `layer`'s image again and returns the texture of its 3-D plane.
// `raw` is the layer's undefocused source at preview size (null: none yet).
// - depthAnchor: the catalogue anchor of an included asset, else (0.5, 0.5).
// - A glass layer (glass above 0): image = the glass map of its kind, tilts and
//   blur at its placement size (quil::layerGlassMap); imageScale 1, roughness 0.
//   Its texture shows the map's reflection channel as a pale blue-white glass:
//   (0.85 v, 0.95 v, v, v) with v = (B + 0.08) * A.
// - An image or video layer reads `file`, or the included asset `asset` in
//   `resources`. A movie (told by its name, media/catalog.h) is opened once and
//   kept in video / videoPath while the path stays the same; its frame at
//   (timelineFrame - videoStart) / fps + videoOffset + playbackSeconds seconds,
//   at most kPreviewSide pixels a side, becomes `raw`. A still is decoded into
//   `raw` only when `raw` is null. Then `raw` is reduced to fit kPreviewSide
//   (each side floor(side * 640 / longest) in exact integer arithmetic, at
//   least 1, so the longest side is exactly 640), sourceAspect is its
//   height / width, and `image` is its defocus (blurStyle) by
//   quil::layerDefocusPixels(blur, size, raw width) pixels, at most 160; below
//   0.3 pixels `image` is `raw` itself. imageScale = image width / raw width.
//   The texture is `image` at gain 2^exposure.
// Throws the decoding and video messages (image/load_asset.h,
// media/video_source.h) and std::bad_alloc; `layer` and `raw` may then be
// partly updated (the caller discards them).
PreviewBitmap preparePreviewLayer(SceneLayer& layer, SharedRGBA& raw, const std::string& resources,
                                  double playbackSeconds);

// The layers of the composite over a W x H shot frame, layer 1 first: every
// enabled layer holding an image, its opacity times `mix`, rescaled for its
// camera proximity about depthAnchor (quil::atProximity at its `reference`), moved
// by its `motion` (quil::prepare, with the undefocused width image width /
// imageScale); a glass layer's optics as the render sets them (quil::setGlassOptics)
// with softening roughness * W times its proximity scale.
// Throws "Invalid foreground size." (quil::prepare).
std::vector<PreparedLayer> previewPreparedLayers(const SceneLayers& layers, int W, int H);

}  // namespace quil
