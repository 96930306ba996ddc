#include "motion/motion.h"

#include <algorithm>

namespace quil {

Motion compose(const Motion& outer, const Motion& inner) {
    Motion r;
    // Product of the two as complex numbers a + ib.
    r.a = outer.a * inner.a - outer.b * inner.b;
    r.b = outer.a * inner.b + outer.b * inner.a;
    const Point t = outer.apply({inner.tx, inner.ty});
    r.tx = t.x;
    r.ty = t.y;
    r.confidence = std::min(outer.confidence, inner.confidence);
    return r;
}

Motion normalized(const Motion& m, int width, int height) {
    const Point c{width / 2.0, height / 2.0};
    const Point moved = m.apply(c);
    Motion r = m;
    r.tx = (moved.x - c.x) / width;
    r.ty = (moved.y - c.y) / width;
    return r;
}

Motion toContinuous(const Motion& m) {
    // m(p - h) + h = A p + t + (I - A) h for the rotation-scale A of m.
    constexpr double h = 0.5;
    Motion r = m;
    r.tx = m.tx + h * (1 - m.a + m.b);
    r.ty = m.ty + h * (1 - m.a - m.b);
    return r;
}

}  // namespace quil
