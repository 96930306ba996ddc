#pragma once
// The picture rectangle of a host's viewer, in the host's canonical coordinates,
// and the two mappings an overlay needs: a point of normalised frame space to
// canonical coordinates (to draw), and a pen displacement back to a layer
// position (to drag).
//
// Canonical coordinates: y upwards, x scaled by the pixel aspect ratio, so a
// frame of W x H pixels with pixel aspect r spans W * r by H canonical units.
// Normalised frame space (motion/motion.h): origin at the frame centre, y
// downwards, one unit = the frame width on both axes.
#include "compositing/layer.h"
#include "image/point.h"
#include "motion/motion.h"

namespace quil {

struct ViewerFrame {
    double x = 0;            // lower-left corner, canonical
    double y = 0;
    double width = 0;        // canonical units
    double height = 0;
    double pixelAspect = 1;  // pixel width / pixel height

    // All five values finite; width, height and pixelAspect above 0.
    bool valid() const;

    // The canonical point of normalised frame point p:
    // (x + (p.x + 0.5) * width, y + height / 2 - p.y * width / pixelAspect).
    Point canonical(Point p) const;

    // The layer position (fractions of the frame width and height, as
    // Layer::x, Layer::y) after a move drag of `penDelta` canonical units, so
    // that the layer's anchor follows the pen under `camera` as the layer sees
    // it (quil::layerMotion: its zoom and rotation divide the displacement out).
    // A motion that collapses the layer (scale below 1e-6) leaves the position
    // as it was. Each coordinate is clamped into [-2, 3], the range of the
    // layer position parameters.
    Point moved(const Layer& layer, const Motion& camera, Point penDelta) const;
};

}  // namespace quil
