// quil_contact_sheet: PNG contact sheets of the glass generator and the compositor,
// for people to look at (the README's pictures under docs/ come from here).
//
//   quil_contact_sheet [output folder]
//
// Writes glass-maps.png (the nine maps, sharp and softened), blend-modes.png (each
// blend mode with one foreground over the test picture) and glass-kinds.png (each
// glass kind refracting the test picture) into the folder (default: the current one).
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "canvas.h"
#include "compositing/glass.h"
#include "compositing/prepare.h"
#include "compositing/render_cpu.h"
#include "test_picture.h"

namespace {

using quil::sheet::Canvas;
using quil::sheet::Colour;

constexpr Colour kBackground{24, 26, 30};
constexpr Colour kInk{225, 228, 232};
constexpr Colour kDim{150, 155, 162};

// Splits a name into at most two lines at its first space.
std::vector<std::string> twoLines(const std::string& s) {
    const auto space = s.find(' ');
    if (space == std::string::npos) return {s};
    // Only the first space splits, so a three-word name keeps its second space on the second line.
    return {s.substr(0, space), s.substr(space + 1)};
}

void centredLines(Canvas& c, int x, int w, int y, const std::vector<std::string>& lines, int scale, Colour ink) {
    for (std::size_t k = 0; k < lines.size(); ++k)
        c.text(x + (w - Canvas::textWidth(lines[k], scale)) / 2, y + int(k) * 10 * scale, lines[k], scale, ink);
}

// "3 ADD": a number and a name.
std::string label(int number, const std::string& name) {
    std::string s = std::to_string(number);
    s += ' ';
    s += name;
    return s;
}

// One frame: `layers` composited over the test picture.
quil::RGBA composite(int w, int h, const std::vector<quil::PreparedLayer>& layers) {
    quil::RGBA src = quil::sheet::testPicture(w, h);
    quil::RGBA dst(w, h);
    // Both images are viewed through surfaceOf, so source and destination use the same bottom-up
    // row layout, and the region covers the whole frame.
    quil::renderCPU(quil::sheet::surfaceOf(src), quil::sheet::surfaceOf(dst), {0, 0, w, h}, layers);
    return dst;
}

void glassMapsSheet(const std::string& path) {
    constexpr int kCell = 160, kGap = 14, kLeft = 150, kTop = 86;
    constexpr double kSoftness = 8;  // map pixels
    struct Row {
        const char* label[2];
        bool softened;
        bool normals;
    };
    const Row rows[] = {{{"NORMALS", "SHARP"}, false, true},
                        {{"REFLECTION", "SHARP"}, false, false},
                        {{"NORMALS", "SOFT 8 PX"}, true, true},
                        {{"REFLECTION", "SOFT 8 PX"}, true, false}};
    // A label column plus nine kind columns by a header band plus four rows and 4 spare pixels,
    // which is 150 + 9 * 174 = 1716 by 86 + 4 * 174 + 4 = 786.
    Canvas c(kLeft + 9 * (kCell + kGap), kTop + 4 * (kCell + kGap) + 4, kBackground);
    c.text(kGap, 12, "GLASS MAPS: NORMAL (R,G) AND REFLECTION (B), COVERAGE OVER A CHECKERBOARD", 2, kInk);
    for (int kind = 1; kind <= 9; ++kind) {
        const int x = kLeft + (kind - 1) * (kCell + kGap);
        // Kind names sit 34 pixels above the first row, which leaves room for two lines at scale
        // 2, 20 pixels apart.
        centredLines(c, x, kCell, kTop - 34, twoLines(quil::glassName(kind)), 2, kInk);
        for (int r = 0; r < 4; ++r) {
            // Each row builds its own map, so every kind is generated four times. Softened rows
            // pass kSoftness; sharp rows use sharpGlassMap with no tilt.
            const quil::SharedRGBA map = rows[r].softened ? quil::glassMap(kind, 0, 0, kSoftness)
                                                          : quil::sharpGlassMap(kind, 0, 0);
            const int y = kTop + r * (kCell + kGap);
            if (rows[r].normals)
                c.drawMap(*map, x, y, kCell, [](const float* p, float* out) {
                    out[0] = p[0];
                    out[1] = p[1];
                    out[2] = 0.75f;  // a flat normal shows as (0.5, 0.5, 0.75)
                });
            else
                c.drawMap(*map, x, y, kCell, [](const float* p, float* out) {
                    out[0] = out[1] = out[2] = p[2] / 0.55f;  // 0.55: the catchlight's ceiling
                });
        }
    }
    for (int r = 0; r < 4; ++r) {
        const int y = kTop + r * (kCell + kGap) + kCell / 2 - 16;
        c.text(kGap, y, rows[r].label[0], 2, kInk);
        c.text(kGap, y + 20, rows[r].label[1], 2, kDim);
    }
    c.writePng(path);
}

void blendModesSheet(const std::string& path) {
    constexpr int kW = 384, kH = 216, kGap = 14, kLabel = 30, kTop = 44;
    const char* names[6] = {"NORMAL", "MULTIPLY", "SCREEN", "ADD", "OVERLAY", "SOFT LIGHT"};
    // One 256-pixel sprite is shared by all six layers, and its width is passed to prepare as the
    // second argument.
    const quil::SharedRGBA sprite = std::make_shared<const quil::RGBA>(quil::sheet::blendSprite(256));
    Canvas c(kGap + 3 * (kW + kGap), kTop + 2 * (kH + kLabel + kGap), kBackground);
    c.text(kGap, 12, "BLEND MODES: ONE FOREGROUND OVER THE TEST PICTURE", 2, kInk);
    for (int mode = 0; mode < 6; ++mode) {
        quil::Layer layer;
        // Every mode gets the same placement, size and angle, so only blendMode differs between
        // panels.
        layer.y = 0.55;
        layer.size = 0.5;
        layer.angle = 10;
        layer.blendMode = mode;
        const quil::PreparedLayer prepared = quil::prepare(sprite, sprite->width, layer, quil::Motion{}, kW, kH);
        // Three panels per row: mode 4 lands in column 1 of row 1.
        const int x = kGap + (mode % 3) * (kW + kGap), y = kTop + (mode / 3) * (kH + kLabel + kGap);
        c.text(x, y, label(mode, names[mode]), 2, kInk);
        // Each panel composites from scratch, with a new test picture and destination on every
        // call.
        c.drawPicture(composite(kW, kH, {prepared}), x, y + kLabel);
    }
    c.writePng(path);
}

void glassKindsSheet(const std::string& path) {
    constexpr int kW = 384, kH = 216, kGap = 14, kLabel = 30, kTop = 44;
    constexpr double kTiltX = 12;  // the drinking glass, turned to show its rim
    Canvas c(kGap + 3 * (kW + kGap), kTop + 3 * (kH + kLabel + kGap), kBackground);
    c.text(kGap, 12, "GLASS KINDS OVER THE TEST PICTURE (REFRACTION 24 PX, DISPERSION 0.12)", 2, kInk);
    for (int kind = 1; kind <= 9; ++kind) {
        const quil::SharedRGBA map = quil::sharpGlassMap(kind, kTiltX, 0);
        quil::Layer layer;
        layer.size = 0.45;
        quil::PreparedLayer prepared = quil::prepare(map, map->width, layer, quil::Motion{}, kW, kH);
        // Kind, refraction and dispersion are set on the prepared layer after prepare has built
        // it.
        prepared.glassKind = kind;
        prepared.refraction = 24;
        prepared.dispersion = 0.12f;
        // The veil is 0.0065 per point of clarity below 100, so 8 * 0.0065 = 0.052.
        prepared.veil = 0.0065f * (100 - 92);  // clarity 92
        // Kinds 1..9 are shifted to 0..8, so kind 4 lands in column 0 of row 1.
        const int x = kGap + ((kind - 1) % 3) * (kW + kGap), y = kTop + ((kind - 1) / 3) * (kH + kLabel + kGap);
        c.text(x, y, label(kind, quil::glassName(kind) + (kind == quil::kDrinkingGlass ? " (TILT 12)" : "")), 2, kInk);
        c.drawPicture(composite(kW, kH, {prepared}), x, y + kLabel);
    }
    c.writePng(path);
}

}  // namespace

int main(int argc, char** argv) {
    // More than one argument is a usage error and exits with status 2.
    if (argc > 2) {
        std::fprintf(stderr, "usage: quil_contact_sheet [output folder]\n");
        return 2;
    }
    // With no argument the sheets go to the current folder.
    const std::filesystem::path out = argc == 2 ? argv[1] : ".";
    // Any exception from folder creation, map generation, rendering or PNG writing ends the run
    // with status 1; sheets written before the failure stay on disk.
    try {
        // Also creates missing parent folders; a folder that already exists is not an error.
        std::filesystem::create_directories(out);
        glassMapsSheet((out / "glass-maps.png").string());
        blendModesSheet((out / "blend-modes.png").string());
        glassKindsSheet((out / "glass-kinds.png").string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quil_contact_sheet: %s\n", e.what());
        return 1;
    }
    std::printf("wrote glass-maps.png, blend-modes.png, glass-kinds.png to %s\n", out.string().c_str());
    return 0;
}
