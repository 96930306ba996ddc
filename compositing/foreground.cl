// The foreground compositor as an OpenCL C kernel: one work item per output
// pixel. It computes what quil::renderCPU computes (its baseline variant),
// operation for operation, so the two agree to the last bit or within float
// rounding where the device's built-ins round differently.
//
// Spaces: host pixels (rows count upwards) for the window, the source and the
// destination; layer space has its origin at the source's top-left corner, rows
// downwards: host pixel (x, y) has the layer-space centre
// (x - source.x0 + 0.5, source.y1 - y - 0.5). Layer images are the layers' RGBA
// pixels as stored on the host: rows top to bottom, packed.
//
// Buffers hold float RGBA pixels. A host frame's rows are `stride` pixels apart
// (signed); with a negative stride the buffer starts at the top row.
//
// Built without relaxed math; products are rounded before they are added, as on
// the CPU.
#pragma OPENCL FP_CONTRACT OFF

// Straight colour is recovered only where alpha is above this.
#define kMinAlpha 1e-8f
// Tint of the light a glass surface reflects.
#define kReflectR 0.92f
#define kReflectG 0.97f
#define kReflectB 1.0f
// Largest share of reflected light taken from a glass map's blue channel.
#define kMaxReflection 0.4f
// Weights of the five-tap softening of transmitted light (centre, each neighbour).
#define kSoftCentre 0.4f
#define kSoftSide 0.15f

// Blend modes.
#define kBlendNormal 0
#define kBlendMultiply 1
#define kBlendScreen 2
#define kBlendAdd 3
#define kBlendOverlay 4
#define kBlendSoftLight 5

// Channels of a source pixel that glass takes light from: all four for the light
// itself; for the two displaced reads of dispersion, red or blue, and alpha
// (bit c for channel c).
#define kAllChannels 0xF
#define kRedAlpha 0x9
#define kBlueAlpha 0xC

// The pass: 80 bytes, five vectors.
typedef struct {
    int4 window;  // x0, y0, x1, y1 of the window, clipped to the destination
    int4 source;  // x0, y0, x1, y1 of the source bounds
    int4 output;  // x0, y0, x1, y1 of the destination bounds
    int4 stride;  // source and destination row strides in pixels (signed), 0, 0
    int4 flags;   // source unpremultiplied, source opaque, destination unpremultiplied, layer count
} Config;

// One prepared layer: 96 bytes, six vectors.
typedef struct {
    float4 u;        // image column = u.x * px + u.y * py + u.z; w: opacity
    float4 v;        // image row    = v.x * px + v.y * py + v.z; w: gain
    int4 size;       // image width, height, blend mode, 0
    int4 rect;       // layer-space rectangle x0, y0, x1, y1 (exclusive) outside which the layer adds nothing
    float4 optical;  // refraction, dispersion, radius, glass kind (above 0: a glass layer)
    float4 coating;  // veil, 0, 0, 0
} Layer;

// The four layer records, passed by value.
typedef struct {
    Layer layer[4];
} Layers;

// --- host frames -------------------------------------------------------------

// Index (in pixels) of host pixel (x, y) in a frame with bounds b and row stride.
long pixelIndex(int4 b, int stride, int x, int y) {
    const long top = stride < 0 ? (long)(b.w - b.y - 1) * (long)(-stride) : 0;
    return top + (long)(y - b.y) * (long)stride + (long)(x - b.x);
}

// A source pixel as premultiplied colour: alpha forced to 1 if opaque, then
// colour multiplied by alpha if stored unpremultiplied.
float4 convertSource(float4 p, int4 flags) {
    if (flags.y) p.w = 1.0f;
    if (flags.x) p = (float4)(p.x * p.w, p.y * p.w, p.z * p.w, p.w);
    return p;
}

float4 readSource(__global const float4* src, const Config* c, int x, int y) {
    return convertSource(src[pixelIndex(c->source, c->stride.x, x, y)], c->flags);
}

// --- non-finite pixels -------------------------------------------------------

// Whether the channels of p in `channels` are finite.
bool finiteChannels(float4 p, int channels) {
    return !(((channels & 1) && !isfinite(p.x)) || ((channels & 2) && !isfinite(p.y)) ||
             ((channels & 4) && !isfinite(p.z)) || ((channels & 8) && !isfinite(p.w)));
}

// A layer image or glass map pixel, or transparent black where a channel is not
// finite.
float4 finitePixel(float4 p) { return finiteChannels(p, kAllChannels) ? p : (float4)(0.0f); }

// A source pixel as stored, or zeros where one of `channels` that is read (alpha
// not, when opaque) is not finite.
float4 finiteSourcePixel(float4 p, int4 flags, int channels) {
    return finiteChannels(p, flags.y ? channels & 0x7 : channels) ? p : (float4)(0.0f);
}

// --- sampling ----------------------------------------------------------------

// Shader-style mix: a + (b - a) * t.
float4 mix4(float4 a, float4 b, float t) { return a + (b - a) * t; }

float clamp01(float x) { return fmin(fmax(x, 0.0f), 1.0f); }

// Pixel (c, r) of a layer image, transparent outside it.
float4 imagePixel(__global const float4* img, int w, int h, int c, int r) {
    if (c < 0 || c >= w || r < 0 || r >= h) return (float4)(0.0f);
    return finitePixel(img[(long)r * (long)w + (long)c]);
}

// Bilinear sample of a layer image at column u, row v (pixel centres at integers),
// transparent outside: across first, then down. Returns false where the sample is
// transparent for certain (outside, or a coordinate that is not a number).
bool sampleImage(__global const float4* img, int w, int h, float u, float v, float4* out) {
    if (!(u >= -1.0f && v >= -1.0f && u < (float)w && v < (float)h)) return false;
    const float fc = floor(u), fr = floor(v);
    const int c0 = (int)fc, r0 = (int)fr;
    const float fu = u - fc, fv = v - fr;
    *out = mix4(mix4(imagePixel(img, w, h, c0, r0), imagePixel(img, w, h, c0 + 1, r0), fu),
                mix4(imagePixel(img, w, h, c0, r0 + 1), imagePixel(img, w, h, c0 + 1, r0 + 1), fu), fv);
    return true;
}

// --- blend modes -------------------------------------------------------------

// B(Cb, Cs) of the separable modes 1..5 on straight colours; any other mode: Cs.
float separableBlend(int mode, float cb, float cs) {
    switch (mode) {
        case kBlendMultiply: return cb * cs;
        case kBlendScreen: return cb + cs - cb * cs;
        case kBlendAdd: return cb + cs;
        case kBlendOverlay: return cb <= 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs);
        case kBlendSoftLight: {
            if (cs <= 0.5f) return cb - (1.0f - 2.0f * cs) * cb * (1.0f - cb);
            const float d = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : sqrt(cb < 0.0f ? 0.0f : cb);
            return cb + (2.0f * cs - 1.0f) * (d - cb);
        }
        default: return cs;
    }
}

// x clamped into [0, 1], a NaN kept.
float clampAlpha(float x) { return x < 0.0f ? 0.0f : (1.0f < x ? 1.0f : x); }

// src blended over dst with `mode` (both premultiplied).
float4 blendOver(float4 src, float4 dst, int mode) {
    const float as = clampAlpha(src.w);
    const float ab = clampAlpha(dst.w);
    if (mode == kBlendNormal) {
        return (float4)(dst.x * (1.0f - as) + src.x, dst.y * (1.0f - as) + src.y, dst.z * (1.0f - as) + src.z,
                        ab * (1.0f - as) + as);
    }
    const float s[3] = {src.x, src.y, src.z};
    const float d[3] = {dst.x, dst.y, dst.z};
    float o[3];
    for (int c = 0; c < 3; ++c) {
        const float cs = as > kMinAlpha ? s[c] / as : 0.0f;
        const float cb = ab > kMinAlpha ? d[c] / ab : 0.0f;
        o[c] = s[c] * (1.0f - ab) + d[c] * (1.0f - as) + as * ab * separableBlend(mode, cb, cs);
    }
    return (float4)(o[0], o[1], o[2], as + ab * (1.0f - as));
}

// --- ordinary layers ---------------------------------------------------------

// Normal: alpha = clamp(sample.a * opacity, 0, 1), colour = sample.rgb * gain,
// out = (colour, alpha) + backdrop * (1 - alpha).
float4 normalOver(float4 backdrop, float4 fg, float gain, float opacity) {
    const float alpha = clamp01(fg.w * opacity);
    const float rest = 1.0f - alpha;
    return (float4)(backdrop.x * rest + fg.x * gain, backdrop.y * rest + fg.y * gain, backdrop.z * rest + fg.z * gain,
                    backdrop.w * rest + alpha);
}

// An ordinary layer's sample fg over the output pixel d with its blend mode.
float4 applyImagePixel(float4 d, float4 fg, const Layer* layer) {
    if (layer->size.z == kBlendNormal) return normalOver(d, fg, layer->v.w, layer->u.w);
    const float4 s = fg * (float4)(layer->v.w, layer->v.w, layer->v.w, layer->u.w);
    const float alpha = clampAlpha(s.w);
    return blendOver((float4)(s.x, s.y, s.z, alpha), d, layer->size.z);
}

// --- glass -------------------------------------------------------------------

// Bilinear light of the source at host position (x, y) (pixel centres at
// integers): the position clamped into the source (NaN to its low end), each of
// the four neighbours clamped as well, cleaned of non-finite `channels` and read
// with the source's conversions; across first, then towards the next higher row.
float4 bilinearLight(__global const float4* src, const Config* c, float xIn, float yIn, int channels) {
    const int4 s = c->source;
    const float x = fmin(fmax(xIn, (float)s.x), (float)(s.z - 1));
    const float y = fmin(fmax(yIn, (float)s.y), (float)(s.w - 1));
    const float xf = floor(x), yf = floor(y);
    const float ax = x - xf, ay = y - yf;
    const int xa = clamp((int)xf, s.x, s.z - 1), ya = clamp((int)yf, s.y, s.w - 1);
    const int xb = xa < s.z - 1 ? xa + 1 : xa, yb = ya < s.w - 1 ? ya + 1 : ya;
    const int stride = c->stride.x;
    float4 q[4] = {src[pixelIndex(s, stride, xa, ya)], src[pixelIndex(s, stride, xb, ya)],
                   src[pixelIndex(s, stride, xa, yb)], src[pixelIndex(s, stride, xb, yb)]};
    for (int k = 0; k < 4; ++k) q[k] = convertSource(finiteSourcePixel(q[k], c->flags, channels), c->flags);
    return mix4(mix4(q[0], q[1], ax), mix4(q[2], q[3], ax), ay);
}

// One channel set of softened light: the centre tap c and the four around it.
float4 soften(float4 c, float4 s0, float4 s1, float4 s2, float4 s3) {
    return c * kSoftCentre + (((s0 + s1) + s2) + s3) * kSoftSide;
}

// The light at host position (x, y): one bilinear read, or five softened (the
// centre, then +-radius along host x, then host y) when radius >= 0.01.
float4 transmitted(__global const float4* src, const Config* c, float x, float y, float radius, int channels) {
    const float4 centre = bilinearLight(src, c, x, y, channels);
    if (!(radius >= 0.01f)) return centre;
    return soften(centre, bilinearLight(src, c, x + radius, y, channels), bilinearLight(src, c, x - radius, y, channels),
                  bilinearLight(src, c, x, y + radius, channels), bilinearLight(src, c, x, y - radius, channels));
}

// One colour channel of light shaded: the milky veil (veilAdd = light.a * veil),
// then reflected light (reflected = light.a * reflect) tinted, then exposure.
float shade(float c, float keepVeil, float veilAdd, float keepReflect, float reflected, float tint, float expose) {
    c = c * keepVeil + veilAdd;
    return (c * keepReflect + reflected * tint) * expose;
}

// A glass layer at host pixel (x, y) over the output pixel d, with `map` its
// glass map sampled there (map.a > 0). The light comes from the source.
float4 glassPixel(__global const float4* src, const Config* c, const Layer* layer, float4 map, int x, int y,
                  float4 d) {
    float4 light = (float4)(0.0f);
    const int4 s = c->source;
    if (s.x < s.z && s.y < s.w) {
        // normal and offset, in output pixels.
        const float nx = 2.0f * map.x - 1.0f, ny = 2.0f * map.y - 1.0f;
        const float norm = sqrt(layer->u.x * layer->u.x + layer->u.y * layer->u.y);
        const float refraction = layer->optical.x;
        const float dx = (layer->u.x * nx + layer->v.x * ny) / norm * refraction;
        const float dy = (layer->u.y * nx + layer->v.y * ny) / norm * refraction;
        // Host position of the pixel; layer space points down, host rows up.
        const float hx = (float)x, hy = (float)y;
        const float radius = layer->optical.z;
        light = transmitted(src, c, hx + dx, hy - dy, radius, kAllChannels);
        const float dispersion = layer->optical.y;
        if (dispersion > 0.0f) {
            // spread: red = red.r / red.a * a and blue = blue.b / blue.a * a, 0 where
            // that alpha is not above kMinAlpha.
            const float kr = 1.0f + dispersion, kb = 1.0f - dispersion;
            const float4 red = transmitted(src, c, dx * kr + hx, hy - dy * kr, radius, kRedAlpha);
            const float4 blue = transmitted(src, c, dx * kb + hx, hy - dy * kb, radius, kBlueAlpha);
            light.x = red.w > kMinAlpha ? (red.x / red.w) * light.w : 0.0f;
            light.z = blue.w > kMinAlpha ? (blue.z / blue.w) * light.w : 0.0f;
        }
    }

    // shade: veil, reflection, exposure; alpha stays the light's.
    const float opacity = layer->u.w, gain = layer->v.w;
    const float expose = opacity > 0.0f ? gain / opacity : 1.0f;
    const float veil = clamp01(layer->coating.x);
    const float keepVeil = 1.0f - veil, veilAdd = light.w * veil;
    const float reflect = fmin(kMaxReflection, fmax(0.0f, map.z));
    const float keepReflect = 1.0f - reflect, reflected = light.w * reflect;
    const float r = shade(light.x, keepVeil, veilAdd, keepReflect, reflected, kReflectR, expose);
    const float g = shade(light.y, keepVeil, veilAdd, keepReflect, reflected, kReflectG, expose);
    const float b = shade(light.z, keepVeil, veilAdd, keepReflect, reflected, kReflectB, expose);

    // cover.
    const float alpha = fmin(1.0f, fmax(0.0f, map.w * opacity));
    const float4 shaded = (float4)(r * alpha, g * alpha, b * alpha, light.w * alpha);
    if (layer->size.z == kBlendNormal) {
        const float rest = 1.0f - alpha;
        return (float4)(d.x * rest + shaded.x, d.y * rest + shaded.y, d.z * rest + shaded.z, d.w * rest + shaded.w);
    }
    return blendOver(shaded, d, layer->size.z);
}

// --- the kernel --------------------------------------------------------------

__global const float4* layerImage(int i, __global const float4* l0, __global const float4* l1,
                                  __global const float4* l2, __global const float4* l3) {
    return i == 0 ? l0 : (i == 1 ? l1 : (i == 2 ? l2 : l3));
}

__kernel void foreground(__global const float4* src, __global float4* dst, __global const float4* layer0,
                         __global const float4* layer1, __global const float4* layer2,
                         __global const float4* layer3, const Config config, const Layers layers) {
    const Config* c = &config;
    const int x = c->window.x + (int)get_global_id(0);
    const int y = c->window.y + (int)get_global_id(1);
    if (x >= c->window.z || y >= c->window.w) return;
    const int4 s = c->source;

    // Background: the source as premultiplied colour, transparent outside it.
    float4 out = (float4)(0.0f);
    if (x >= s.x && x < s.z && y >= s.y && y < s.w) out = readSource(src, c, x, y);

    // Layer-space centre of the pixel.
    const float px = (float)(x - s.x) + 0.5f;
    const float py = (float)(s.w - y) - 0.5f;
    for (int i = 0; i < c->flags.w; ++i) {
        const Layer layer = layers.layer[i];
        if (!((float)layer.rect.x <= px && px < (float)layer.rect.z)) continue;
        if (!((float)layer.rect.y <= py && py < (float)layer.rect.w)) continue;
        const float u = layer.u.x * px + layer.u.y * py + layer.u.z;
        const float v = layer.v.x * px + layer.v.y * py + layer.v.z;
        float4 fg;
        if (!sampleImage(layerImage(i, layer0, layer1, layer2, layer3), layer.size.x, layer.size.y, u, v, &fg))
            continue;
        if (fg.w <= 0.0f) continue;
        if (layer.optical.w > 0.0f)
            out = glassPixel(src, c, &layer, fg, x, y, out);
        else
            out = applyImagePixel(out, fg, &layer);
    }

    if (c->flags.z && out.w > 0.0f) out = (float4)(out.x / out.w, out.y / out.w, out.z / out.w, out.w);
    dst[pixelIndex(c->output, c->stride.y, x, y)] = out;
}
