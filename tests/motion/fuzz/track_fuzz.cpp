// libFuzzer target for the camera track's text form (the "trackData" parameter,
// which projects and a host's saved state hand back as any text at all). A text
// is either refused with one of the three messages, or it reads as a track whose
// own text reads back bit for bit and whose queries give finite motions.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "motion/track.h"

namespace {

// A broken promise: named on stderr, then a crash for the fuzzer to keep.
#define check(holds) \
    ((holds) ? void() : (std::fprintf(stderr, "broken: %s (%s:%d)\n", #holds, __FILE__, __LINE__), std::abort()))

bool same(const quil::Motion& x, const quil::Motion& y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

bool finite(const quil::Motion& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.tx) && std::isfinite(m.ty) &&
           std::isfinite(m.confidence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    quil::Track track;
    try {
        track = quil::Track::decode(text);
    } catch (const std::runtime_error& e) {
        const std::string m = e.what();
        check(m == "Invalid tracking data. Analyze again." || m == "Invalid tracking sample." ||
              m == "Invalid trailing tracking data.");
        return 0;
    }
    check(track.frames.size() <= quil::kMaxTrackSamples);
    const quil::Track again = quil::Track::decode(track.encode());
    check(std::memcmp(&again.start, &track.start, sizeof track.start) == 0);
    check(again.frames.size() == track.frames.size());
    for (std::size_t k = 0; k < track.frames.size(); ++k) check(same(again.frames[k], track.frames[k]));

    // Queries before, inside, between samples of and after the track.
    const double n = double(track.frames.size());
    for (const double t : {track.start - 1, track.start, track.start + 0.5, track.start + n / 2, track.start + n}) {
        check(finite(track.at(t)));
        check(finite(track.smoothedAt(t, 0.5)));
    }
    return 0;
}
