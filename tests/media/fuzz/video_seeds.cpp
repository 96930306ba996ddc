// Writes the video fuzz target's seeds into the folder given: clips of a few
// small frames in each codec the reader is tested with, turned, with uneven
// frame times and with the index at the front.
#include <iostream>
#include <string>

#include "media/support/clip_writer.h"

using quil::test::ClipCodec;
using quil::test::ClipOptions;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: media_video_seeds FOLDER\n";
        return 2;
    }
    const std::string d = std::string(argv[1]) + "/";
    const auto small = [](ClipCodec codec) {
        ClipOptions o;
        o.codec = codec;
        o.width = 32;
        o.height = 16;
        o.frames = 6;
        o.gop = 3;
        return o;
    };
    quil::test::writeClip(d + "h264.mp4", small(ClipCodec::h264));
    quil::test::writeClip(d + "prores4444.mov", small(ClipCodec::prores4444));
    quil::test::writeClip(d + "png.mov", small(ClipCodec::png));
    quil::test::writeClip(d + "animation.mov", small(ClipCodec::animation));
    ClipOptions turned = small(ClipCodec::h264);
    turned.orientation = 6;
    turned.faststart = true;
    quil::test::writeClip(d + "turned-faststart.mov", turned);
    ClipOptions uneven = small(ClipCodec::h264);
    uneven.pts = {0, 40, 120, 130, 400};
    quil::test::writeClip(d + "uneven.mp4", uneven);
    ClipOptions flat = small(ClipCodec::h264);
    flat.flat = true;
    flat.colorspace = 1;  // BT.709
    flat.fullRange = true;
    quil::test::writeClip(d + "flat-709-full.mp4", flat);
    return 0;
}
