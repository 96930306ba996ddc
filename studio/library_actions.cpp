/*
 * Applies a library item or file choice to one of three scene layers, and tests whether a path has
 * an importable extension. Both choosers copy the layers, reset the chosen layer through
 * startChoice, fill in the new source and return the copy, leaving the input unchanged.
 */
#include "studio/library_actions.h"

#include <stdexcept>

#include "compositing/glass.h"
#include "media/catalog.h"
#include "studio/library_listing.h"
#include "studio/library_text.h"

namespace quil {

namespace {

// Blur given to a layer that becomes glass: glass reads best nearly sharp.
constexpr double kGlassBlur = 18;

// Enables the layer, flags its media as changed and clears its file. at() throws on an
// out-of-range index, though callers already check 0 to 2.
SceneLayer& startChoice(SceneLayers& layers, int selected) {
    SceneLayer& l = layers.at(static_cast<std::size_t>(selected));
    l.enabled = true;
    l.mediaChanged = true;
    l.file.clear();
    return l;
}

}  // namespace

// Catalog ids run from 0 to kCatalogSize - 1, and glass ids from kGlassItemBase + 1 to + 9;
// kGlassItemBase + 3 gives glass kind 3.
SceneLayers chooseLibraryItem(const SceneLayers& layers, int selected, int id) {
    const bool asset = id >= 0 && id < kCatalogSize;
    const bool glass = id > kGlassItemBase && id <= kGlassItemBase + 9;
    if (selected < 0 || selected > 2) throw std::out_of_range("layer index");
    if (!asset && !glass) throw std::runtime_error("Unknown library item.");
    SceneLayers result = layers;
    SceneLayer& l = startChoice(result, selected);
    if (asset) {
        l.asset = id;
        l.glass = 0;
        l.name = catalog[id].name;
    } else {
        const int kind = id - kGlassItemBase;
        // Blur is set only when the layer was not already glass, so switching between glass kinds
        // keeps the current blur.
        if (l.glass == 0) l.blur = kGlassBlur;
        l.glass = kind;
        l.name = glassName(kind);
    }
    return result;
}

SceneLayers chooseFile(const SceneLayers& layers, int selected, const std::string& path) {
    if (selected < 0 || selected > 2) throw std::out_of_range("layer index");
    SceneLayers result = layers;
    SceneLayer& l = startChoice(result, selected);
    l.file = path;
    l.name = lastPathComponent(path);
    l.glass = 0;
    return result;
}

// The extension is compared lowercased and with its dot, so "a.PNG" is checked as ".png". A name
// whose only dot comes first, such as ".png", is refused.
bool isImportable(std::string_view path) {
    const std::string name = lowerAscii(lastPathComponent(path));
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view extension = std::string_view(name).substr(dot);
    for (const char* e : kImportExtensions) {
        if (extension == e) return true;
    }
    return false;
}

}  // namespace quil
