#pragma once
// Blend modes of foreground layers over what is already in the output, in
// single-precision float. Both pixels are premultiplied RGBA.
namespace quil {

// Blends src over dst in place with `mode` (values of quil::BlendMode):
// - 0 "Normal": rgb = dst.rgb * (1 - as) + src.rgb, a = clamp(dst.a) * (1 - as) + as.
// - otherwise, with as = clamp(src.a, 0, 1), ab = clamp(dst.a, 0, 1) and the straight
//   colours Cs = src.rgb / as, Cb = dst.rgb / ab (0 where that alpha is <= 1e-8):
//   rgb = src.rgb * (1 - ab) + dst.rgb * (1 - as) + as * ab * B(Cb, Cs),
//   a = as + ab * (1 - as), where B is Multiply (1), Screen (2), Add (3, unclamped),
//   Overlay (4) or Soft Light (5); any other mode uses B = Cs.
void blendOver(const float* src, float* dst, int mode);

}  // namespace quil
