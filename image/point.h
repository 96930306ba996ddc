#pragma once
// A point in a 2-D plane, as two doubles. The space (pixels, normalised image or
// frame coordinates) belongs to whoever holds it and is stated there.

namespace quil {

struct Point {
    double x = 0;
    double y = 0;
};

}  // namespace quil
