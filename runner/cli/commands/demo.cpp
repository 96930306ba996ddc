// `quillane demo [--bundle PATH] [--out DIR]`: the built-in demo that
// scripts/demo runs. It needs no input files: it generates a moving shot, adds
// three layers through parameter edits (an included still with a defocus, an
// included video, a glass object), renders the shot through the plug-in and
// writes DIR/quillane-demo.mp4 and DIR/contact-sheet.png (default DIR:
// demo-output in the current folder).
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "runner/cli/analysis_run.h"
#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/cli/contact_sheet.h"
#include "runner/cli/demo_shot.h"
#include "runner/cli/frame_writer.h"
#include "runner/cli/project.h"
#include "runner/cli/render_session.h"
#include "runner/host/bundle.h"

namespace {

using namespace quil::runner;

// The shot: 2.5 seconds of 1280 x 720 at 24 frames per second.
constexpr int kWidth = 1280, kHeight = 720, kFrames = 60;
constexpr double kFps = 24;

// The three layers, set as a user would set them on the effect's page.
const char* const kLayerEdits[] = {
    // 1: an included still, near the camera and out of focus.
    "layer1Enabled=1", "layer1Asset=Olive branch", "layer1Size=0.75", "layer1X=0.36", "layer1Y=0.8",
    "layer1Blur=12", "layer1BlurStyle=Bokeh / round", "layer1Parallax=1.6",
    // 2: an included video, screened over the picture.
    "layer2Enabled=1", "layer2Asset=String lights / 16:9", "layer2BlendMode=Screen", "layer2Size=1.1",
    "layer2Y=0.38", "layer2Blur=6", "layer2Opacity=0.85",
    // 3: a drinking glass refracting the landscape, slightly milky so it reads.
    "layer3Enabled=1", "layer3Material=Glass / drinking glass", "layer3Size=0.34", "layer3X=0.78", "layer3Y=0.6",
    "layer3Refraction=160", "layer3Clarity=35", "layer3Parallax=2",
};

void addLayers(Host& host) {
    for (const char* edit : kLayerEdits) applyEdit(host, parseEdit(edit));
}

const char* const kUsage =
    "usage: quillane demo [--bundle PATH] [--out DIR]\n"
    "  renders the built-in demo shot through the effect into DIR/quillane-demo.mp4\n"
    "  and DIR/contact-sheet.png (DIR: demo-output)\n";

int runDemo(const std::vector<std::string>& args) {
    std::string bundle, out = "demo-output";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (quil::cli::isHelpOption(args[i])) return quil::cli::printUsage(kUsage);
        try {
            if (args[i] == "--bundle") bundle = quil::cli::optionValue(args, i);
            else if (args[i] == "--out") out = quil::cli::optionValue(args, i);
            else throw std::invalid_argument("unknown option \"" + args[i] + "\"");
        } catch (const std::invalid_argument& e) {
            return quil::cli::usageError("demo", kUsage, e.what());
        }
    }
    const std::atomic<bool>* interrupted = quil::cli::cancelOnInterrupt();
    try {
        std::error_code error;
        std::filesystem::create_directories(out, error);
        if (error) throw std::runtime_error("Cannot create " + out + ": " + error.message() + ".");
        const std::string video = out + "/quillane-demo.mp4", sheet = out + "/contact-sheet.png";

        const FoundBundle found = findBundle(defaultSearch(bundle));
        std::printf("generating a %d-frame %d x %d shot\n", kFrames, kWidth, kHeight);
        std::fflush(stdout);
        RenderSession session(found.binary, makeDemoShot(kWidth, kHeight, kFrames, kFps), 0, kFrames - 1);
        addLayers(session.host());
        // The layers follow the camera: the shot's motion is analysed first,
        // with the buttons a user would press.
        std::printf("analyzing the camera motion\n");
        std::fflush(stdout);
        if (session.host().press("range") != kOfxStatOK) throw std::runtime_error("The plug-in refused the range.");
        const AnalysisRun analysis = runAnalysis(session.host(), true, interrupted);
        if (!analysis.stored) throw std::runtime_error(analysis.status);
        std::printf("%s\n", analysis.status.c_str());

        quil::cli::stopIfInterrupted(interrupted);
        std::unique_ptr<FrameWriter> writer = openFrameWriter({video, kWidth, kHeight, kFps, 0}, kFrames, interrupted);
        ContactSheet contact({0, 12, 24, 36, 48, kFrames - 1}, 3, 400, kWidth, kHeight);
        std::printf("rendering through %s\n", found.bundle.c_str());
        std::fflush(stdout);
        RenderOptions options;
        options.cancel = interrupted;
        const RenderTimings t = session.render(0, kFrames - 1, options, [&](long long f, const float* top, std::ptrdiff_t stride) {
            writer->write(f, top, stride);
            contact.add(f, top, stride);
        });
        writer->finish();
        contact.save(sheet);
        const auto absolute = [](const std::string& p) {
            std::error_code e;
            const auto a = std::filesystem::absolute(p, e);
            return e ? p : a.lexically_normal().string();
        };
        std::printf("demo video:    %s\ncontact sheet: %s\n(%lld frames, %.1f frames per second after the first)\n",
                    absolute(video).c_str(), absolute(sheet).c_str(), t.frames, t.fps());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quillane: %s\n", interrupted->load() ? "Demo interrupted." : e.what());
        return 1;
    }
}

quil::cli::Register reg{{"demo", "render the built-in demo shot into demo-output/", kUsage, runDemo}};

}  // namespace
