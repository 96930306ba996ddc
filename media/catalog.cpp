/*
 * Holds the fixed table of included foreground assets and the lookups built on it: an external
 * value, clamped to a valid row, selects an entry, and the entry's file name is joined onto a
 * resource folder to form its path. Two helpers read a path's extension the same way through
 * extensionDot: posterPath swaps it for .png, and isVideo tests it case-insensitively against the
 * movie suffixes. Nothing here changes after initialisation; each function depends only on its
 * arguments and the table.
 */
#include "media/catalog.h"

#include <algorithm>
#include <cctype>

namespace quil {

// Fields: name, file, category, layout, anchor x, anchor y. Row order is the
// identity of every entry: never reorder.
const std::array<CatalogEntry, kCatalogSize> catalog = {{
    {"Cosmos flowers", "cosmos-prototype-v1.png", "Cutouts", 0, 0.5, 0.5},  // 0
    {"Olive branch", "olive-prototype-v1.png", "Cutouts", 0, 0.5, 0.5},  // 1
    {"Bougainvillea / 16:9", "bougainvillea-landscape.png", "Botanical", 1, 0.5, 0.5},  // 2
    {"Bougainvillea / 9:16", "bougainvillea-portrait.png", "Botanical", 2, 0.5, 0.5},  // 3
    {"Fern / 16:9", "fern-landscape.png", "Botanical", 1, 0.5, 0.5},  // 4
    {"Fern / 9:16", "fern-portrait.png", "Botanical", 2, 0.5, 0.5},  // 5
    {"Golden grasses / 16:9", "pampas-landscape.png", "Botanical", 1, 0.5, 0.5},  // 6
    {"Golden grasses / 9:16", "pampas-portrait.png", "Botanical", 2, 0.5, 0.5},  // 7
    {"Ironwork / 16:9", "railing-landscape.png", "Architectural", 1, 0.5, 0.5},  // 8
    {"Ironwork / 9:16", "railing-portrait.png", "Architectural", 2, 0.5, 0.5},  // 9
    {"Metal grid / 16:9", "wire-grid-landscape.png", "Urban", 1, 0.5, 0.5},  // 10
    {"Metal grid / 9:16", "wire-grid-portrait.png", "Urban", 2, 0.5, 0.5},  // 11
    {"Steel struts / 16:9", "steel-struts-landscape.png", "Urban", 1, 0.5, 0.5},  // 12
    {"Steel struts / 9:16", "steel-struts-portrait.png", "Urban", 2, 0.5, 0.5},  // 13
    {"House corner / 16:9", "house-corner-landscape.png", "Urban", 1, 0.5, 0.5},  // 14
    {"House corner / 9:16", "house-corner-portrait.png", "Urban", 2, 0.5, 0.5},  // 15
    {"Street light / 16:9", "street-light-landscape.png", "Urban", 1, 0.5, 0.5},  // 16
    {"Street light / 9:16", "street-light-portrait.png", "Urban", 2, 0.5, 0.5},  // 17
    {"Chain-link / Center", "chainlink-center.png", "Urban", 1, 0.5, 0.5},  // 18
    {"Crossbars / Center", "crossbar-center.png", "Urban", 1, 0.5, 0.5},  // 19
    {"Chain-link / Center 9:16", "chainlink-center-portrait.png", "Urban", 2, 0.5, 0.5},  // 20
    {"Crossbars / Center 9:16", "crossbar-center-portrait.png", "Urban", 2, 0.5, 0.5},  // 21
    {"Swaying linen / Video", "swaying-linen.mov", "Motion", 1, 0.5, 0.5},  // 22
    {"Dry twig / Video", "swaying-dry-twig.mov", "Motion", 1, 0.5, 0.5},  // 23
    {"Bicycle Spokes / 16:9", "bicycle-spokes.png", "Urban", 1, 0.5, 0.5},  // 24
    {"Hanging Wire / 9:16", "hanging-wire.png", "Urban", 2, 0.5, 0.5},  // 25
    {"Bench Slats / 16:9", "bench-slats.png", "Urban", 1, 0.5, 0.5},  // 26
    {"Door Jamb / 9:16", "door-jamb.png", "Urban", 2, 0.5, 0.5},  // 27
    {"Window Blind / 16:9", "window-blind.png", "Urban", 1, 0.5, 0.5},  // 28
    {"Hanging Cord / 9:16", "hanging-cord.png", "Urban", 2, 0.5, 0.5},  // 29
    {"Iron Chain / 16:9", "iron-chain.png", "Urban", 1, 0.5, 0.5},  // 30
    {"Bare Branch / 9:16", "bare-branch.png", "Botanical", 2, 0.5, 0.5},  // 31
    {"Dry Hedge / 16:9", "dry-hedge.png", "Botanical", 1, 0.5, 0.5},  // 32
    {"Canvas Belt / 9:16", "canvas-belt.png", "Urban", 2, 0.5, 0.5},  // 33
    {"Fire Escape / 16:9", "fire-escape.png", "Urban", 1, 0.5, 0.5},  // 34
    {"Concrete Column / 9:16", "concrete-column.png", "Urban", 2, 0.5, 0.5},  // 35
    {"Street Pole / 16:9", "street-pole.png", "Urban", 1, 0.5, 0.5},  // 36
    {"Wooden Fence / 9:16", "wooden-fence.png", "Urban", 2, 0.5, 0.5},  // 37
    {"Mesh Fabric / 16:9", "mesh-fabric.png", "Urban", 1, 0.5, 0.5},  // 38
    {"Paper Strips / 9:16", "paper-strips.png", "Urban", 2, 0.5, 0.5},  // 39
    {"Antenna Rods / 16:9", "antenna-rods.png", "Urban", 1, 0.5, 0.5},  // 40
    {"Stair Rail / 9:16", "stair-rail.png", "Urban", 2, 0.5, 0.5},  // 41
    {"Drain Pipe / 16:9", "drain-pipe.png", "Urban", 1, 0.5, 0.5},  // 42
    {"Dry Palm Frond / 9:16", "dry-palm-frond.png", "Botanical", 2, 0.5, 0.5},  // 43
    {"Reed stems / Video", "reed-stems.mov", "Motion", 1, 0.5, 0.5},  // 44
    {"Near Leaves Wide", "near-leaves-wide.png", "Botanical", 1, 0.5, 0.5},  // 45
    {"Near Leaves Tall", "near-leaves-tall.png", "Botanical", 2, 0.5, 0.5},  // 46
    {"Sheer Curtain Wide", "sheer-curtain-wide.png", "Architectural", 1, 0.5, 0.5},  // 47
    {"Sheer Curtain Tall", "sheer-curtain-tall.png", "Architectural", 2, 0.5, 0.5},  // 48
    {"Door Edge Wide", "door-edge-wide.png", "Architectural", 1, 0.5, 0.5},  // 49
    {"Fence Wire Wide", "fence-wire-wide.png", "Architectural", 1, 0.5, 0.5},  // 50
    {"Foreground Reeds Wide", "foreground-reeds-wide.png", "Botanical", 1, 0.5, 0.5},  // 51
    {"Foreground Branch Tall", "foreground-branch-tall.png", "Botanical", 2, 0.5, 0.5},  // 52
    {"String lights / 16:9", "string-lights-wide.mov", "Motion", 1, 0.5, 0.5},  // 53
    {"String lights / 9:16", "string-lights-tall.mov", "Motion", 2, 0.5, 0.5},  // 54
    {"Linen Curtain", "linen-curtain.png", "Architectural", 1, 0.5, 0.5},  // 55
    {"Open Door / Oak", "open-door-oak.png", "Architectural", 1, 0.5, 0.5},  // 56
    {"Open Door / White", "open-door-white.png", "Architectural", 1, 0.5, 0.5},  // 57
    {"Open Door / Charcoal", "open-door-dark.png", "Architectural", 1, 0.5, 0.5},  // 58
    {"Event guest / Video", "event-guest.mov", "Motion", 1, 0.887392, 0.649328},  // 59
    {"Passing guest wipe / Video", "passing-guest-wipe.mov", "Motion", 0, 0.5, 0.5},  // 60
}};

// Clamping happens in long long before the narrowing to int, so any value, however large or
// negative, lands on a real row: -3 gives 0 and a value past the end gives kCatalogSize - 1, the
// last entry.
int catalogIndex(long long value) {
    return int(std::clamp<long long>(value, 0, kCatalogSize - 1));
}

// Goes through catalogIndex, so the array index is always within the table; out-of-range values
// quietly reuse the first or last entry rather than failing.
const CatalogEntry& catalogEntry(long long value) { return catalog[std::size_t(catalogIndex(value))]; }

// The folder is copied as given and one '/' appended before the entry's file name, e.g. folder
// "res" with value 1 gives "res/olive-prototype-v1.png"; no existence check is made.
std::string includedAssetPath(std::string_view resourceFolder, long long value) {
    std::string path(resourceFolder);
    path += '/';
    path += catalogEntry(value).file;
    return path;
}

namespace {

// Offset of the extension's dot in `path`, or npos when the last path component
// has none (a dot at the start of the component marks a hidden file, not an
// extension).
std::size_t extensionDot(std::string_view path) {
    // Only '/' counts as a separator; with none, the whole path is the last component, starting at
    // offset 0.
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::size_t dot = path.rfind('.');
    // Rejects a dot that precedes the last component's start (it belongs to a directory, as in
    // "dir.v2/clip", where dot 3 lies before start 7) or sits at its first character (".hidden"
    // has dot 0 at start 0).
    if (dot == std::string_view::npos || dot <= start) return std::string_view::npos;
    return dot;
}

}  // namespace

std::string posterPath(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    // Keeps everything before the extension, or the whole path when there is none, then adds .png:
    // "a/b.mov" gives "a/b.png", a path already ending in .png maps to itself, and "a/noext" gives
    // "a/noext.png".
    std::string poster(path.substr(0, dot == std::string_view::npos ? path.size() : dot));
    poster += ".png";
    return poster;
}

bool isVideo(std::string_view path) {
    const std::size_t dot = extensionDot(path);
    if (dot == std::string_view::npos) return false;
    // The suffix keeps its dot and is lowercased before comparing, so "clip.MOV" and "clip.Mp4"
    // both count as video; a path without an extension never does.
    std::string ext(path.substr(dot));
    // The cast to unsigned char keeps std::tolower defined for bytes above 127.
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".mov" || ext == ".mp4" || ext == ".m4v";
}

}  // namespace quil
