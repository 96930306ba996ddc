/*
 * Tests for quil's video timing, the recent-frame cache and VideoSource, run against small clips
 * that the clip writer makes once per program in several codecs. Each frame carries a mark of its
 * own index, which frameIndexShown reads back to tell which frame a request returned. The timing
 * cases pin down frame counts, fallbacks and the mapping from a time to an index, and the cache
 * cases pin down eviction by count and by bytes. The source cases check exact frame choice,
 * orientation, scaling, colour, defocus, prefetch scheduling through the counts() statistics, and
 * the two user messages for broken files.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/frame_cache.h"
#include "media/video_source.h"
#include "support/clip_writer.h"
#include "tests/image/decode_files.h"
#include "kit/thrown_message.h"
#include "kit/file_bytes.h"

namespace {

using quil::test::thrownMessage;
using quil::test::ClipCodec;
using quil::test::ClipOptions;

// The exact text VideoSource throws for any file it cannot open as a movie; tests compare the
// whole string, so any change in wording must be made here too.
const std::string kOpenMessage = "Cannot open foreground video. Use a local MOV or MP4 file.";
// Decode failures are checked only by this prefix, since the text after it varies with the
// failure.
const std::string kDecodePrefix = "Cannot decode foreground video frame: ";

// Test clips, written once per program: 50 frames at 25 fps (2 seconds).
const std::string& clip(const std::string& name, const ClipOptions& options) {
    // Keyed by file name alone, so a second call with the same name returns the first path even if
    // its options differ; each set of options therefore needs its own name.
    static std::map<std::string, std::string> made;
    auto it = made.find(name);
    if (it == made.end()) {
        const std::string path = quil::test::scratchPath(name);
        quil::test::writeClip(path, options);
        it = made.emplace(name, path).first;
    }
    return it->second;
}
// The four standard clips, one per codec, each 128 x 64 with 50 frames at 25 fps, as
// OpensAndTimesTheTestClips checks.
const std::string& h264Clip() { return clip("h264.mp4", {.codec = ClipCodec::h264}); }
const std::string& proresClip() { return clip("prores.mov", {.codec = ClipCodec::prores4444}); }
const std::string& pngClip() { return clip("png.mov", {.codec = ClipCodec::png}); }
const std::string& animationClip() { return clip("animation.mov", {.codec = ClipCodec::animation}); }

// videoTiming rounds duration times fps to the nearest whole frame count, keeps at least one
// frame, and then sets the duration to that count divided by fps; a frame rate of 0 or NaN counts
// as 30.
TEST(VideoTiming, WholeFramesAndFallbacks) {
    struct Case {
        const char* why;
        double duration, fps;
        double wantDuration, wantFps;
        long long wantCount;
    };
    // Worked rows: 2.02 s at 25 fps is 50.5 frames, which rounds up to 51, so the duration becomes
    // 51 / 25 = 2.04 s; 2.019 s is 50.475 frames, so 50 frames and 2.0 s; 0.001 s is 0.025 frames,
    // raised to 1 frame of 1 / 25 s; 10 s at 30000 / 1001 fps is 299.7 frames, so 300.
    const Case cases[] = {
        {"2 s at 25 fps", 2.0, 25, 2.0, 25, 50},
        {"a frame rate of 0 counts as 30", 2.0, 0, 2.0, 30, 60},
        {"a frame rate that is not a number counts as 30", 1.0, std::nan(""), 1.0, 30, 30},
        {"half a frame rounds away from zero", 2.02, 25, 51 / 25.0, 25, 51},
        {"just under half a frame rounds down", 2.019, 25, 2.0, 25, 50},
        {"a clip shorter than a frame keeps one frame", 0.001, 25, 1 / 25.0, 25, 1},
        {"NTSC rate", 10.0, 30000.0 / 1001, 300 / (30000.0 / 1001), 30000.0 / 1001, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::VideoTiming t = quil::videoTiming(c.duration, c.fps);
        EXPECT_DOUBLE_EQ(t.duration, c.wantDuration);
        EXPECT_DOUBLE_EQ(t.fps, c.wantFps);
        EXPECT_EQ(t.frameCount, c.wantCount);
    }
    // A duration that is 0, negative, infinite or NaN has no fallback, unlike the frame rate, and
    // is refused with this message.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::nan("")})
        EXPECT_EQ(thrownMessage([&] { quil::videoTiming(bad, 25); }), "Foreground video has no finite duration.") << bad;
}

// videoFrameIndex takes the whole frame that time times fps falls in, then clamps it to 0 to N -
// 1, or wraps it modulo N when looping; a NaN or infinite time counts as 0 in either mode.
TEST(VideoTiming, FrameIndexForATime) {
    const quil::VideoTiming t = quil::videoTiming(2.0, 25);  // N = 50
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* why;
        double time;
        bool loop;
        long long want;
    };
    // Worked wraps: -0.04 s while looping is frame -1, which wraps to 49; -4.0 + 3 / 25 s is -3.88
    // s, which is 0.12 s after two whole durations are added, so frame 3.
    const Case cases[] = {
        {"1.999 s is the last frame", 1.999, false, 49},
        {"after the end clamps to the last frame", 5, false, 49},
        {"before the start clamps to the first", -1, false, 0},
        {"looping: the duration wraps to frame 0", 2.0, true, 0},
        {"looping: -0.04 s is the last frame", -0.04, true, 49},
        {"a frame boundary belongs to the frame it starts", 11 / 25.0, false, 11},
        {"looping: a boundary after a wrap", 2.0 + 11 / 25.0, true, 11},
        {"looping: several durations back", -4.0 + 3 / 25.0, true, 3},
        {"a time that is not a number counts as 0", std::nan(""), false, 0},
        {"an infinite time counts as 0", inf, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::videoFrameIndex(c.time, c.loop, t), c.want);
    }
}

// RecentCache keeps at most six entries within 64 MiB and evicts the least recently used first,
// but it never evicts the entry just inserted. Sizes come from the callback passed to insert, so
// the byte limit depends on how the caller weighs each entry.
TEST(RecentCache, KeepsSixNewestWithinTheByteLimit) {
    // Entries as the caches hold them: bytes of the decoded frame plus the prepared
    // frame when that is a different image.
    auto image = [](int side) { return std::make_shared<const quil::RGBA>(side, side); };
    // A frame whose prepared image is the decoded image itself is counted once; otherwise both
    // images count.
    auto bytes = [](const quil::VideoFrame& f) {
        return quil::pixelBytes(f.frame) + (f.prepared != f.frame ? quil::pixelBytes(f.prepared) : 0);
    };
    {
        SCOPED_TRACE("seven small frames: the oldest goes");
        quil::RecentCache<int, quil::VideoFrame> cache;
        for (int i = 0; i < 7; ++i) {
            auto f = image(8);
            cache.insert(i, {f, f}, bytes);
        }
        EXPECT_EQ(cache.size(), 6u);
        EXPECT_FALSE(cache.contains(0));
        EXPECT_TRUE(cache.contains(1));
    }
    {
        SCOPED_TRACE("16 MiB frames: exactly 64 MiB stays, one more does not");
        quil::RecentCache<int, quil::VideoFrame> cache;
        for (int i = 0; i < 5; ++i) {
            auto f = image(1024);  // 1024 * 1024 * 16 bytes = 16 MiB
            cache.insert(i, {f, f}, bytes);
        }
        EXPECT_EQ(cache.size(), 4u);
        EXPECT_FALSE(cache.contains(0));
    }
    {
        SCOPED_TRACE("a different prepared image counts too");
        quil::RecentCache<int, quil::VideoFrame> cache;
        // Two separate 16 MiB images make each entry 32 MiB, so a third entry would bring the
        // total to 96 MiB and only two stay.
        for (int i = 0; i < 3; ++i) cache.insert(i, {image(1024), image(1024)}, bytes);
        EXPECT_EQ(cache.size(), 2u);
    }
    {
        SCOPED_TRACE("the newest stays even when it alone exceeds the limit");
        quil::RecentCache<int, quil::VideoFrame> cache;
        auto small = image(8);
        cache.insert(0, {small, small}, bytes);
        // 2100 x 2100 pixels at 16 bytes each is 70,560,000 bytes, which is already above the
        // 67,108,864-byte limit on its own.
        auto big = image(2100);
        cache.insert(1, {big, big}, bytes);
        EXPECT_EQ(cache.size(), 1u);
        EXPECT_TRUE(cache.contains(1));
    }
    {
        SCOPED_TRACE("a hit moves its entry to the front");
        quil::RecentCache<int, quil::VideoFrame> cache;
        for (int i = 0; i < 6; ++i) {
            auto f = image(8);
            cache.insert(i, {f, f}, bytes);
        }
        // find counts as a use, so entry 0 becomes the newest and the insert of 6 evicts 1, which
        // is now the oldest.
        ASSERT_NE(cache.find(0), nullptr);
        auto f = image(8);
        cache.insert(6, {f, f}, bytes);
        EXPECT_TRUE(cache.contains(0));
        EXPECT_FALSE(cache.contains(1));
    }
}

// Every codec and container must report the same 2 s, 50 frames at 25 fps and 128 x 64 size.
TEST(VideoSource, OpensAndTimesTheTestClips) {
    for (const std::string* path : {&h264Clip(), &proresClip(), &pngClip(), &animationClip()}) {
        SCOPED_TRACE(*path);
        quil::VideoSource v(*path);
        EXPECT_NEAR(v.duration(), 2.0, 1e-9);
        EXPECT_EQ(v.timing().frameCount, 50);
        EXPECT_DOUBLE_EQ(v.timing().fps, 25);
        EXPECT_EQ(v.width(), 128);
        EXPECT_EQ(v.height(), 64);
    }
}

// Random-order requests, across the loop point and at the end: each returns the
// frame its time names.
TEST(VideoSource, EveryRequestReturnsExactlyTheFrameItsTimeNames) {
    struct Clip {
        const char* why;
        const std::string* path;
        bool alpha;
    };
    const Clip clips[] = {
        {"H.264 with B-frames (long GOP)", &h264Clip(), false},
        {"ProRes 4444 with alpha", &proresClip(), true},
        {"PNG in MOV", &pngClip(), true},
        {"QuickTime Animation", &animationClip(), true},
    };
    for (const Clip& c : clips) {
        SCOPED_TRACE(c.why);
        quil::VideoSource v(*c.path);
        std::mt19937 rng(5);
        int wrong = 0;
        for (int r = 0; r < 200; ++r) {
            // A frame, a place inside it, and a way of naming it.
            const int index = int(rng() % 50);
            // About a third of the requests fall exactly on a frame start; the rest land between 5
            // % and 95 % of the way into the frame, away from its boundaries.
            const double inside = (rng() % 3 == 0) ? 0.0 : 0.05 + 0.9 * double(rng() % 1000) / 1000.0;
            double t = (index + inside) / 25.0;
            bool loop = false;
            int want = index;
            // Cases 0 and 1 shift the time by whole 2 s loops, which leaves the wanted frame
            // unchanged. In one draw out of four, cases 2 and 3 replace the time without looping,
            // either with one from 2.0 to 11.9 s (wanting 49) or with one from -9.9 to 0 s
            // (wanting 0).
            switch (rng() % 5) {
                case 0: loop = true; t += 2.0 * double(1 + rng() % 3); break;   // later loops
                case 1: loop = true; t -= 2.0 * double(1 + rng() % 2); break;   // earlier loops
                case 2: if (rng() % 4 == 0) { t = 2.0 + double(rng() % 100) / 10.0; want = 49; } break;  // past the end
                case 3: if (rng() % 4 == 0) { t = -double(rng() % 100) / 10.0; want = 0; } break;       // before the start
                default: break;
            }
            // A maxSize of 0 asks for full size, so the width must stay 128.
            const quil::SharedRGBA f = v.frame(t, loop, 0, false);
            ASSERT_TRUE(f);
            ASSERT_EQ(f->width, 128);
            const int got = quil::test::frameIndexShown(*f);
            if (got != want) ++wrong;
            EXPECT_EQ(got, want) << "request " << r << ": t = " << t << (loop ? " looping" : "");
            // The alpha codecs are expected to give an alpha of 128 / 255 at the bottom, while
            // H.264 carries no alpha and must come out fully opaque.
            if (c.alpha) EXPECT_NEAR(quil::test::bottomAlpha(*f), 128 / 255.0, 0.02);
            else EXPECT_FLOAT_EQ(quil::test::bottomAlpha(*f), 1.0f);
            // Once more than five requests have been wrong, the whole test returns and skips any
            // clips still to come.
            if (wrong > 5) return;
        }
    }
}

// Forward playback from frame 0 must decode each of the 50 frames exactly once and never seek.
TEST(VideoSource, SequentialPlaybackDecodesEachFrameOnceWithoutSeeking) {
    quil::VideoSource v(h264Clip());
    for (int i = 0; i < 50; ++i) {
        const auto f = v.frame(i / 25.0, false, 0, false);
        ASSERT_EQ(quil::test::frameIndexShown(*f), i);
    }
    EXPECT_EQ(v.counts().decodes, 50);
    EXPECT_EQ(v.counts().seeks, 0) << "playing forward from the start needs no seek";
    // Backwards playback: each step seeks back to its key frame, still exact.
    for (int i = 49; i >= 40; --i) ASSERT_EQ(quil::test::frameIndexShown(*v.frame(i / 25.0, false, 32, false)), i);
}

// The picture is turned by its orientation code, so width and height are those of the upright
// picture and each frame still shows the requested index.
TEST(VideoSource, TurnedClipsComeOutUpright) {
    // Every turn and mirror a display matrix can say, in a lossless PNG movie; the
    // phone's portrait turn also in H.264.
    struct Case {
        ClipCodec codec;
        int orientation;
    };
    // Orientation 6 is tested in H.264 and codes 2 to 8 in PNG, each as its own 10-frame clip
    // whose name carries the code, because clip() caches by name.
    std::vector<Case> cases = {{ClipCodec::h264, 6}};
    for (int code = 2; code <= 8; ++code) cases.push_back({ClipCodec::png, code});
    for (const Case& c : cases) {
        const bool h264 = c.codec == ClipCodec::h264;
        SCOPED_TRACE(std::string(h264 ? "H.264" : "PNG") + ", orientation " + std::to_string(c.orientation));
        const std::string name = "turned" + std::to_string(c.orientation) + (h264 ? ".mp4" : ".mov");
        quil::VideoSource v(clip(name, {.codec = c.codec, .frames = 10, .orientation = c.orientation}));
        EXPECT_EQ(v.width(), 128);
        EXPECT_EQ(v.height(), 64);
        for (int i : {0, 3, 9}) {
            const auto f = v.frame(i / 25.0, false, 0, false);
            ASSERT_EQ(f->width, 128);
            ASSERT_EQ(f->height, 64);
            EXPECT_EQ(quil::test::frameIndexShown(*f), i);
        }
        // The maximum size applies to the upright picture.
        const auto small = v.frame(0, false, 32, false);
        EXPECT_EQ(small->width, 32);
        EXPECT_EQ(small->height, 16);
    }
}

// The longer side is limited to maxSize and the other side scales in proportion, with 0 meaning no
// limit and no enlargement past 128 x 64. For example, 100 gives 100 x 50, and 1 gives 1 x 1
// because half a pixel of height is kept at 1.
TEST(VideoSource, MaximumSizeKeepsTheAspectAndNeverEnlarges) {
    quil::VideoSource v(proresClip());
    struct Case {
        int maxSize, w, h;
    };
    for (const Case& c : {Case{0, 128, 64}, Case{64, 64, 32}, Case{100, 100, 50}, Case{1000, 128, 64}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.maxSize);
        const auto f = v.frame(0.5, false, c.maxSize, false);
        EXPECT_EQ(f->width, c.w);
        EXPECT_EQ(f->height, c.h);
    }
    // 0.5 s is 12.5 frames, so frame 12, and the scaled picture still carries its index mark.
    EXPECT_EQ(quil::test::frameIndexShown(*v.frame(0.5, false, 64, false)), 12);
}

TEST(VideoSource, ColourFollowsTheStreamsMatrixAndRange) {
    // Flat colours coded with each matrix and range; decoded back within a few
    // levels. Decoding with the wrong matrix moves red by about 20 levels, the
    // wrong range by about 30.
    struct Case {
        const char* why;
        int colorspace;
        bool full;
    };
    const Case cases[] = {
        {"Rec. 709, limited range", 1 /*AVCOL_SPC_BT709*/, false},
        {"Rec. 709, full range", 1, true},
        {"Rec. 601, limited range", 6 /*AVCOL_SPC_SMPTE170M*/, false},
        {"Rec. 601, full range", 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ClipOptions options{.codec = ClipCodec::h264, .width = 64, .height = 64, .frames = 2, .flat = true};
        options.flatRgb[0] = 230;
        options.flatRgb[1] = 40;
        options.flatRgb[2] = 90;
        options.colorspace = c.colorspace;
        options.fullRange = c.full;
        const std::string path = quil::test::scratchPath(std::string("colour_") + std::to_string(c.colorspace) + (c.full ? "f" : "l") + ".mp4");
        quil::test::writeClip(path, options);
        quil::VideoSource v(path);
        const auto f = v.frame(0, false, 0, false);
        // Samples the centre pixel (32, 32) at four floats per pixel, scaled back to 0 to 255
        // levels; the tolerance of 4 stays well under the 20 or 30 levels a wrong matrix or range
        // would move it.
        const float* p = f->row(32) + 32 * 4;
        EXPECT_NEAR(p[0] * 255, 230, 4);
        EXPECT_NEAR(p[1] * 255, 40, 4);
        EXPECT_NEAR(p[2] * 255, 90, 4);
    }
}

TEST(VideoSource, LinearFramesAreDecodedToLinearLight) {
    quil::VideoSource v(pngClip());
    const auto display = v.frame(0, false, 0, false);
    const auto linear = v.frame(0, false, 0, true);
    ASSERT_NE(display, linear) << "a separate cache entry";
    // Top row: opaque white or black stays; bottom row: green at alpha 128.
    const float* d = display->row(48) + 8 * 4;
    const float* l = linear->row(48) + 8 * 4;
    EXPECT_NEAR(d[1], 128 / 255.0f, 1e-6);
    EXPECT_NEAR(l[1], 128 / 255.0f, 1e-6) << "full green stays full, times alpha";
    EXPECT_NEAR(l[3], 128 / 255.0f, 1e-6);
}

// The radius is a fraction of the 128-pixel width, converted to pixels and quantised to quarter
// pixels. At 0.25 px or less, and for NaN or negative input, prepared is the decoded frame itself.
// Otherwise the prepared image grows by a margin on each side that depends on the style; with the
// Gaussian style and r = 1, the width is 128 + 2 x 3 = 134.
TEST(VideoSource, PreparedFrameDefocusesOnlyAbovePointThreePixels) {
    quil::VideoSource v(proresClip());
    struct Case {
        const char* why;
        double radius;  // fraction of the frame width (128)
        bool same;
        int style;
        int wantWidth;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"no blur keeps the frame", 0, true, 0, 128},
        {"0.25 px keeps the frame", 0.25 / 128, true, 0, 128},
        {"0.2 px rounds to 0.25 and keeps the frame", 0.2 / 128, true, 1, 128},
        {"a radius that is not a number keeps the frame", nan, true, 0, 128},
        {"a negative radius keeps the frame", -0.1, true, 0, 128},
        {"0.3 px quantises to 0.25 and keeps the frame", 0.3 / 128, true, 0, 128},
        {"0.375 px applies the Gaussian (3 r margin per side, r = 1)", 0.375 / 128, false, 0, 134},
        {"2 px round bokeh: a margin of 2 per side", 2.0 / 128, false, 1, 132},
        {"a style above 3 is anamorphic: margin 4 per side", 2.0 / 128, false, 9, 136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::VideoFrame f = v.preparedFrame({.time = 0.2, .defocusFraction = c.radius, .blurStyle = c.style});
        ASSERT_TRUE(f.frame && f.prepared);
        EXPECT_EQ(f.prepared == f.frame, c.same);
        EXPECT_EQ(f.prepared->width, c.wantWidth);
        // 0.2 s is frame 5, and the decoded frame is left as it is whatever the defocus.
        EXPECT_EQ(quil::test::frameIndexShown(*f.frame), 5);
    }
}

// A prepared request with prefetch set schedules a background preparation of the next frame in the
// same direction when it is exactly one step from the previous prepared request with the same
// settings. Jumps, a plain frame() call in between, or changed settings restart the detection.
// waitForPrefetch before each new sequence makes sure the earlier task has finished.
TEST(VideoSource, PrefetchFollowsSequentialPlaybackOnly) {
    quil::VideoSource v(pngClip());
    const double r = 2.0 / 128;  // a real defocus, so preparation does work
    auto at = [&](int index, bool loop = false, bool prefetch = true) {
        const quil::VideoFrame f = v.preparedFrame({.time = index / 25.0, .loop = loop, .defocusFraction = r, .prefetch = prefetch});
        EXPECT_EQ(quil::test::frameIndexShown(*f.frame), index);
        return v.counts();
    };
    // 10 has no previous request, so nothing is scheduled; 11 follows 10 and schedules 12.
    quil::VideoSource::Counts c = at(10);
    EXPECT_EQ(c.prefetchesScheduled, 0) << "10: no previous request";
    c = at(11);
    EXPECT_EQ(c.prefetchesScheduled, 1);
    EXPECT_EQ(c.lastPrefetchIndex, 12) << "11 schedules 12";
    v.waitForPrefetch();
    EXPECT_EQ(v.counts().prefetchesRun, 1);
    // Decodes made by requests: the background ones (one each) taken out, since
    // the preparation 12 schedules may already have run by the time of counting.
    auto foreground = [](const quil::VideoSource::Counts& k) { return k.decodes - k.prefetchesRun; };
    const long long before12 = foreground(v.counts());
    // If the background task has already made 12, this request decodes nothing itself.
    c = at(12);
    EXPECT_EQ(foreground(c), before12) << "12 was prepared in the background";
    EXPECT_EQ(c.prefetchesScheduled, 2);
    EXPECT_EQ(c.lastPrefetchIndex, 13) << "12 schedules 13 once the previous task has finished";
    v.waitForPrefetch();
    c = at(20);
    EXPECT_EQ(c.prefetchesScheduled, 2) << "a jump to 20 schedules nothing";
    c = at(21);
    EXPECT_EQ(c.prefetchesScheduled, 3);
    EXPECT_EQ(c.lastPrefetchIndex, 22);
    v.waitForPrefetch();

    // With looping, 49 followed by 0 is a step of +1, so 1 is scheduled.
    at(49, true);
    c = at(0, true);
    EXPECT_EQ(c.prefetchesScheduled, 4) << "looping: 49 then 0 is forwards";
    EXPECT_EQ(c.lastPrefetchIndex, 1);
    v.waitForPrefetch();

    at(30);
    c = at(29);
    EXPECT_EQ(c.prefetchesScheduled, 5) << "backwards";
    EXPECT_EQ(c.lastPrefetchIndex, 28);
    v.waitForPrefetch();

    at(49);
    c = at(0);
    EXPECT_EQ(c.prefetchesScheduled, 5) << "without looping, 49 then 0 is a jump";
    // A request without prefetch schedules nothing but is still remembered as the previous step.
    at(1, false, false);
    EXPECT_EQ(v.counts().prefetchesScheduled, 5) << "prefetch not asked for";
    c = at(2);
    EXPECT_EQ(c.prefetchesScheduled, 6) << "the step from 1 (remembered without prefetch) counts";
    v.waitForPrefetch();

    at(40);
    v.frame(41 / 25.0, false, 0, false);
    c = at(41);
    EXPECT_EQ(c.prefetchesScheduled, 6) << "a plain frame request in between restarts detection";
    c = at(42);
    EXPECT_EQ(c.prefetchesScheduled, 7);
    v.waitForPrefetch();
    const quil::VideoFrame other = v.preparedFrame({.time = 43 / 25.0, .defocusFraction = r * 2, .prefetch = true});
    EXPECT_EQ(v.counts().prefetchesScheduled, 7) << "changed settings restart detection";
}

}  // namespace

namespace {

// Writes the bytes to a scratch file of that name, replacing any earlier file, and returns its
// path; the stream closes on return, so the file is complete before it is opened.
std::string withBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = quil::test::scratchPath(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

// Keeps the leading share of a file, rounded down; for example, 0.6 of 1000 bytes keeps 600.
std::vector<std::uint8_t> firstPart(const std::string& path, double share) {
    auto b = quil::test::readBytes(path);
    b.resize(std::size_t(double(b.size()) * share));
    return b;
}

// Every case must throw exactly kOpenMessage from the constructor. The standard clips keep their
// index at the end, so cutting them at 60 % loses the index and leaves a file that cannot be
// opened.
TEST(VideoSource, FilesThatAreNoMovieGiveTheOpenMessage) {
    const std::string audio = quil::test::scratchPath("audio.mov");
    quil::test::writeAudioOnly(audio);
    struct Case {
        const char* why;
        std::string path;
    };
    const Case cases[] = {
        {"missing file", quil::test::scratchPath("missing.mov")},
        {"a folder", std::filesystem::path(h264Clip()).parent_path().string()},
        {"zero-byte MOV", withBytes("empty.mov", {})},
        {"zero-byte MP4", withBytes("empty.mp4", {})},
        {"text named .mov", withBytes("text.mov", {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'v', 'i', 'e', '\n'})},
        {"audio only", audio},
        {"PNG still named .mov", [] {
             const std::string p = quil::test::scratchPath("still_png.mov");
             quil::test::writePng(p, 32, 16, quil::test::flat(32, 16, {10, 20, 30}), {.colorType = PNG_COLOR_TYPE_RGB});
             return p;
         }()},
        {"JPEG still named .mp4", [] {
             const std::string p = quil::test::scratchPath("still_jpeg.mp4");
             quil::test::writeJpeg(p, 32, 16, quil::test::flat(32, 16, {10, 20, 30}), {});
             return p;
         }()},
        {"TIFF still named .m4v", [] {
             const std::string p = quil::test::scratchPath("still_tiff.m4v");
             quil::test::writeTiff(p, 32, 16, quil::test::flat(32, 16, {10, 20, 30}), {});
             return p;
         }()},
        {"MP4 cut before its index (index at the end)", withBytes("cut.mp4", firstPart(h264Clip(), 0.6))},
        {"MOV cut before its index", withBytes("cut.mov", firstPart(proresClip(), 0.6))},
        {"MP4 with its header damaged", [] {
             auto b = quil::test::readBytes(h264Clip());
             for (std::size_t i = 0; i < 64 && i < b.size(); ++i) b[i] = 0xee;
             return withBytes("header.mp4", b);
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(thrownMessage([&] { quil::VideoSource v(c.path); }), kOpenMessage);
    }
}

// With faststart the index comes before the media data, so a clip cut in half still opens. Frames
// whose data was lost must throw the decode message and must never be replaced by another frame.
TEST(VideoSource, CutShortMovieGivesTheDecodeMessageWhereFramesAreMissing) {
    for (ClipCodec codec : {ClipCodec::h264, ClipCodec::prores4444}) {
        const bool h264 = codec == ClipCodec::h264;
        SCOPED_TRACE(h264 ? "MP4" : "MOV");
        const std::string& whole = clip(h264 ? "front.mp4" : "front.mov", {.codec = codec, .faststart = true});
        // Keep the index and the first half of the media data.
        auto bytes = quil::test::readBytes(whole);
        std::size_t mdat = 0;
        // Keeps the last place where the four bytes mdat appear, starting at 4 since a box type
        // follows its 4-byte size; the cut keeps everything up to that place plus half the bytes
        // after it.
        for (std::size_t i = 4; i + 4 <= bytes.size(); ++i)
            if (std::equal(bytes.begin() + std::ptrdiff_t(i), bytes.begin() + std::ptrdiff_t(i) + 4, "mdat")) mdat = i;
        ASSERT_GT(mdat, 0u);
        bytes.resize(mdat + (bytes.size() - mdat) / 2);
        const std::string cut = withBytes(h264 ? "front_cut.mp4" : "front_cut.mov", bytes);
        quil::VideoSource v(cut);
        EXPECT_EQ(quil::test::frameIndexShown(*v.frame(0, false, 0, false)), 0) << "the start is intact";
        int failed = 0;
        // Frames are requested from the end backwards, and more than 10 of the 50 must fail with
        // the decode prefix.
        for (int i = 49; i >= 0; --i) {
            try {
                const auto f = v.frame(i / 25.0, false, 0, false);
                EXPECT_EQ(quil::test::frameIndexShown(*f), i) << "a frame is never replaced by another";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()).rfind(kDecodePrefix, 0), 0u) << e.what();
                ++failed;
            }
        }
        EXPECT_GT(failed, 10) << "the lost half is reported";
    }
}

TEST(VideoSource, RandomDamageNeverCrashes) {
    // Bytes overwritten at random places: every request returns a whole frame or
    // one of the user messages.
    std::mt19937 rng(3);
    for (const std::string* source : {&h264Clip(), &proresClip(), &pngClip()}) {
        const auto good = quil::test::readBytes(*source);
        for (int trial = 0; trial < 12; ++trial) {
            auto bytes = good;
            // Twenty bytes anywhere in the file get random values, and the damaged copy keeps the
            // source's extension, .mp4 or .mov.
            for (int k = 0; k < 20; ++k) bytes[rng() % bytes.size()] = std::uint8_t(rng());
            const std::string path = withBytes("damaged" + source->substr(source->rfind('.')), bytes);
            try {
                quil::VideoSource v(path);
                for (int r = 0; r < 8; ++r) {
                    try {
                        // Times run up to 59 / 25 s, past the 2 s end. The requests mix looping,
                        // linear light, scaling to 64 and a defocus with prefetch, so background
                        // preparation also runs on damaged data.
                        const auto f = v.preparedFrame({.time = double(rng() % 60) / 25.0,
                                                      .loop = r % 2 == 0,
                                                      .maxSize = 64,
                                                      .linear = r % 3 == 0,
                                                      .defocusFraction = 0.01,
                                                      .blurStyle = 1,
                                                      .prefetch = true});
                        // A returned frame must be whole, with four values for every pixel.
                        EXPECT_EQ(f.frame->pixels.size(), std::size_t(f.frame->width) * std::size_t(f.frame->height) * 4);
                    } catch (const std::runtime_error& e) {
                        EXPECT_EQ(std::string(e.what()).rfind(kDecodePrefix, 0), 0u) << e.what();
                    }
                }
            } catch (const std::runtime_error& e) {
                const std::string m = e.what();
                EXPECT_TRUE(m == kOpenMessage || m == "Foreground video has no finite duration.") << m;
            }
        }
    }
}

}  // namespace
