// Writes the project fuzz target's seeds into the folder given: the project of
// a fresh instance of the bundle, and one with animated, choice and text values.
#include <fstream>
#include <iostream>
#include <string>

#include "runner/cli/project.h"
#include "runner/host/bundle.h"
#include "runner/host/host.h"

using namespace quil::runner;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: runner_project_seeds FOLDER\n";
        return 2;
    }
    const std::string d = std::string(argv[1]) + "/";
    Host host;
    host.start(bundleBinary(QUIL_REAL_BUNDLE));
    std::ofstream(d + "defaults.json", std::ios::binary) << projectText(host);
    host.setValue("trackData", std::string("QUIL1 24 2\n1 0 0 0 1\n0.99999999999999989 1e-300 -0.5 0.25 0.75\n"));
    host.setKey("layer1X", 0, 0.25);
    host.setKey("layer1X", 48, 0.75);
    host.setValue("layer2BlendMode", 2);
    std::ofstream(d + "edited.json", std::ios::binary) << projectText(host);
    return 0;
}
