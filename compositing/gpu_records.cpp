/*
 * Copies host-side surfaces and prepared layers into the kernel's two parameter records, each
 * value into its fixed 16-byte slot, so the layout the header checks is the one the kernel reads.
 */
#include "compositing/gpu_records.h"

namespace quil::gpu {

Config configFor(const Surface& source, const Surface& destination, Window window, int layers) {
    Config c;
    c.window = {window.x0, window.y0, window.x1, window.y1};
    c.source = {source.x0, source.y0, source.x1, source.y1};
    c.output = {destination.x0, destination.y0, destination.x1, destination.y1};
    // Strides are in pixels of four 32-bit floats (16 bytes), so row bytes of 4096 give a stride
    // of 256.
    c.stride = {source.rowBytes / 16, destination.rowBytes / 16, 0, 0};
    c.flags = {source.unpremultiplied ? 1 : 0, source.opaque ? 1 : 0, destination.unpremultiplied ? 1 : 0, layers};
    return c;
}

Layer layerFor(const PreparedLayer& layer) {
    Layer l;
    l.u = {layer.u.x, layer.u.y, layer.u.z, layer.opacity};
    l.v = {layer.v.x, layer.v.y, layer.v.z, layer.gain};
    // A layer with no asset reports a 0 x 0 image.
    l.size = {layer.asset ? layer.asset->width : 0, layer.asset ? layer.asset->height : 0, layer.blendMode, 0};
    l.rect = {layer.rect.x0, layer.rect.y0, layer.rect.x1, layer.rect.y1};
    l.optical = {layer.refraction, layer.dispersion, layer.radius, float(layer.glassKind)};
    l.coating = {layer.veil, 0, 0, 0};
    return l;
}

}  // namespace quil::gpu
