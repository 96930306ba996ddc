// `quillane probe FILE...`: what the effect makes of a foreground file, for users
// checking their media. A still prints its size as shown (turned upright when the
// file says so), alpha coverage and visible-content anchor; a movie its duration,
// frame rate, frame count and frame size. Files the effect would refuse print the
// effect's own message.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "image/anchor.h"
#include "image/load_asset.h"
#include "media/catalog.h"
#include "media/video_source.h"
#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"

namespace {

const char* const kUsage =
    "usage: quillane probe FILE...\n"
    "  prints what the effect makes of each still or movie: size, alpha and anchor,\n"
    "  or duration, frame rate and frame count; or why the effect refuses it\n";

void probeStill(const std::string& path) {
    const quil::Bitmap bitmap = quil::decodeImageFile(path);
    const int orientation = bitmap.orientation;
    const quil::RGBA image = quil::decodeBitmap(bitmap, false);
    // Coverage: mean alpha over the picture (1 = fully opaque); also the share of
    // pixels with any alpha at all.
    double alphaSum = 0;
    long long touched = 0;
    const long long pixels = (long long)image.width * image.height;
    for (long long i = 0; i < pixels; ++i) {
        const float a = image.pixels[std::size_t(i) * 4 + 3];
        alphaSum += a;
        if (a > 0) ++touched;
    }
    const quil::Point anchor = quil::visibleAssetAnchor(image);
    std::printf("%s\n", path.c_str());
    std::printf("  still:          %d x %d pixels\n", image.width, image.height);
    std::printf("  alpha coverage: %.1f %% (mean alpha), %.1f %% of pixels not transparent\n",
                100.0 * alphaSum / double(pixels), 100.0 * double(touched) / double(pixels));
    std::printf("  anchor:         (%.3f, %.3f) of width and height, y down\n", anchor.x, anchor.y);
    if (orientation != 1)
        std::printf("  orientation:    %d (turned upright as the effect shows it; stored %d x %d)\n", orientation,
                    bitmap.width, bitmap.height);
}

void probeVideo(const std::string& path) {
    quil::VideoSource video(path);
    const quil::VideoTiming t = video.timing();
    std::printf("%s\n", path.c_str());
    std::printf("  movie:          %d x %d pixels as shown\n", video.width(), video.height());
    std::printf("  duration:       %.6f s\n", t.duration);
    std::printf("  frame rate:     %.6g fps\n", t.fps);
    std::printf("  frame count:    %lld\n", t.frameCount);
    // The first and last frames must decode for the movie to play to its end.
    const quil::SharedRGBA first = video.frame(0, false, 0, false);
    const quil::SharedRGBA last = video.frame(t.duration, false, 0, false);
    std::printf("  decodes:        first and last frame, %d x %d\n", last->width, last->height);
    (void)first;
}

int runProbe(const std::vector<std::string>& args) {
    if (args.empty()) return quil::cli::usageError("probe", kUsage, "");
    int status = 0;
    for (const std::string& path : args)
        if (quil::cli::isHelpOption(path)) return quil::cli::printUsage(kUsage);
    for (const std::string& path : args) {
        if (path.rfind("--", 0) == 0) return quil::cli::usageError("probe", kUsage, "unknown option \"" + path + "\"");
        try {
            if (quil::isVideo(path)) probeVideo(path);
            else probeStill(path);
        } catch (const std::exception& e) {
            std::printf("%s\n  refused:        %s\n", path.c_str(), e.what());
            status = 1;
        }
    }
    return status;
}

const quil::cli::Register reg{{"probe", "print what the effect makes of still or movie files", kUsage, runProbe}};

}  // namespace
