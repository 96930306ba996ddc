#pragma once
// A host-style float RGBA frame buffer for compositor tests: bounds in host pixels
// (rows count upwards), rows stored bottom row first (positive row bytes) or top row
// first (negative row bytes), optionally padded at the end of every row.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

#include "compositing/surface.h"

namespace quiltest {

using Px = std::array<float, 4>;

enum class Rows { bottomFirst, topFirst };

struct HostFrame {
    std::vector<float> storage;
    quil::Surface surface;
    int rowFloats = 0;

    HostFrame(int x0, int y0, int x1, int y1, Rows order = Rows::bottomFirst, int padFloats = 0, float fill = 0) {
        const int w = x1 - x0, h = y1 - y0;
        rowFloats = w * 4 + padFloats;
        storage.assign(std::size_t(rowFloats) * std::size_t(h > 0 ? h : 0), fill);
        surface.x0 = x0;
        surface.y0 = y0;
        surface.x1 = x1;
        surface.y1 = y1;
        if (order == Rows::bottomFirst) {
            surface.data = storage.data();
            surface.rowBytes = rowFloats * 4;
        } else {
            surface.data = storage.data() + std::size_t(rowFloats) * std::size_t(h > 0 ? h - 1 : 0);
            surface.rowBytes = -rowFloats * 4;
        }
    }
    // Not copyable: the surface points into storage.
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    float* at(int x, int y) { return surface.pixel(x, y); }
    Px get(int x, int y) const {
        const float* p = surface.pixel(x, y);
        return {p[0], p[1], p[2], p[3]};
    }
    void set(int x, int y, Px v) {
        float* p = surface.pixel(x, y);
        for (int c = 0; c < 4; ++c) p[c] = v[c];
    }
    template <class F>
    void fill(F f) {
        for (int y = surface.y0; y < surface.y1; ++y)
            for (int x = surface.x0; x < surface.x1; ++x) set(x, y, f(x, y));
    }
};

}  // namespace quiltest
