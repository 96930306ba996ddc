// Writes the preset fuzz target's seeds into the folder given: the presets of
// the default layers and of layers with every member set away from its
// default, compact as the writer makes them and re-indented.
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "studio/preset.h"

namespace {

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: studio_preset_seeds FOLDER\n";
        return 2;
    }
    const std::string dir = argv[1];
    quil::SceneLayers varied;
    for (int i = 0; i < 3; ++i) {
        quil::SceneLayer& l = varied[std::size_t(i)];
        l.asset = 40 + i;
        l.file = i == 1 ? "/home/u/clips/n\xC3\xA4h \"quoted\" \xF0\x9F\x8E\x9E.mov" : "";
        l.name = "Layer " + std::to_string(i);
        l.enabled = i != 2;
        l.glass = i == 2 ? 6 : 0;
        l.placement.x = -1.25 + 0.1 * i;
        l.placement.size = 0.5;
        l.placement.angle = -359.5 + i;
        l.placement.depthZoom = i == 0;
        l.loop = i == 1;
        l.videoStart = -12345.5;
        l.placement.blendMode = 2 + i;
        l.placement.flipH = i == 1;
        l.blur = 17.3;
        l.blurStyle = 1 + i;
        l.refraction = 0.05;
        l.clarity = 12.5;
    }
    write(dir + "/defaults", quil::encodePreset(quil::SceneLayers{}));
    write(dir + "/varied", quil::encodePreset(varied));
    write(dir + "/varied-indented", nlohmann::json::parse(quil::encodePreset(varied)).dump(2));
    return 0;
}
