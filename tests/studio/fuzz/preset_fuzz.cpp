// libFuzzer target for layer presets (decodePreset): any text is either refused
// with one of the reader's messages or gives layers that the writer can save
// and that read back to the same preset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "studio/preset.h"

namespace {

// A broken promise: named on stderr, then a crash for the fuzzer to keep.
#define check(holds) \
    ((holds) ? void() : (std::fprintf(stderr, "broken: %s (%s:%d)\n", #holds, __FILE__, __LINE__), std::abort()))

// What the reader keeps of the layers it is given: fields a preset does not store.
const quil::SceneLayers& current() {
    static const quil::SceneLayers layers = [] {
        quil::SceneLayers l;
        for (quil::SceneLayer& layer : l) {
            layer.videoPath = "/open/video.mov";
            layer.mix = 0.5;
            layer.reference = 2;
        }
        return l;
    }();
    return layers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quil::SceneLayers layers;
    try {
        layers = quil::decodePreset(text, current());
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        check(m == "Preset is too large." || m == "Unsupported preset." || m == "Invalid layer preset." ||
              m == "Invalid preset value." || m == "Preset value out of range." || m == "Invalid preset path/name.");
        return 0;
    }
    for (const quil::SceneLayer& l : layers) {
        check(l.mediaChanged && !l.image && !l.unblurred);
        check(l.videoPath == "/open/video.mov" && l.mix == 0.5 && l.reference == 2);
    }
    const std::string saved = quil::encodePreset(layers);  // throws (and so fails) if it cannot be saved
    check(quil::encodePreset(quil::decodePreset(saved, current())) == saved);
    return 0;
}
