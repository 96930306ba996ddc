// The bundle's included resources, as the build leaves them in
// ${QUIL_BUILD_DIR}/Quillane.ofx.bundle/Contents/Resources: every catalogue file
// exists and decodes with its layout's shape and a plausible alpha, movies loop,
// and the extras the windows load are there.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/anchor.h"
#include "image/load_asset.h"
#include "media/catalog.h"
#include "media/video_source.h"
#include "media/support/built_resources.h"

namespace {

namespace fs = std::filesystem;

// Shares of pixels that are clear (alpha below 0.05) and solid (above 0.5).
struct AlphaShares {
    double clear = 0;
    double solid = 0;
};

AlphaShares alphaShares(const quil::RGBA& img) {
    long long clear = 0, solid = 0;
    for (int y = 0; y < img.height; ++y) {
        const float* p = img.row(y);
        for (int x = 0; x < img.width; ++x) {
            clear += p[4 * x + 3] < 0.05f;
            solid += p[4 * x + 3] > 0.5f;
        }
    }
    const double n = double(img.width) * img.height;
    return {clear / n, solid / n};
}

// Largest alpha on the outermost rows and columns.
float borderAlpha(const quil::RGBA& img) {
    float most = 0;
    for (int x = 0; x < img.width; ++x)
        most = std::max({most, img.row(0)[4 * x + 3], img.row(img.height - 1)[4 * x + 3]});
    for (int y = 0; y < img.height; ++y)
        most = std::max({most, img.row(y)[3], img.row(y)[4 * (img.width - 1) + 3]});
    return most;
}

double meanAbsDifference(const quil::RGBA& a, const quil::RGBA& b) {
    double sum = 0;
    const std::size_t n = std::size_t(a.width) * std::size_t(a.height) * 4;
    for (std::size_t i = 0; i < n; ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
    return sum / double(n);
}

// The picture's shape for a layout: 16:9 and 9:16 plates exact in size for
// stills, in aspect for movies; cut-outs are free-form.
void expectLayoutShape(const quil::RGBA& img, std::int64_t layout, bool movie) {
    ASSERT_FALSE(img.empty());
    const double aspect = double(img.width) / img.height;
    if (layout == quil::kLayoutLandscape) {
        EXPECT_NEAR(aspect, 16.0 / 9.0, 0.01);
        if (!movie) {
            EXPECT_EQ(img.width, 1920);
            EXPECT_EQ(img.height, 1080);
        }
    } else if (layout == quil::kLayoutPortrait) {
        EXPECT_NEAR(aspect, 9.0 / 16.0, 0.01);
        if (!movie) {
            EXPECT_EQ(img.width, 1080);
            EXPECT_EQ(img.height, 1920);
        }
    }
}

// Pictures with alpha that shows an element: something solid, something clear;
// cut-outs also clear all around their edge.
void expectPlausibleAlpha(const quil::RGBA& img, std::int64_t layout) {
    const AlphaShares s = alphaShares(img);
    EXPECT_GT(s.solid, 0.005) << "hardly anything visible";
    EXPECT_GT(s.clear, 0.02) << "nothing see-through";
    if (layout == quil::kLayoutCutout) {
        EXPECT_LT(borderAlpha(img), 1.f / 255.f) << "cut-out touches its border";
    }
}

class IncludedAssets : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quil::test::builtResourceFolder();
        ASSERT_TRUE(fs::is_directory(folder_)) << folder_ << " is missing: build the quil_resources target";
    }
    std::string folder_;
};

TEST_F(IncludedAssets, EveryCatalogueStillDecodesWithItsLayout) {
    for (std::size_t i = 0; i < quil::catalog.size(); ++i) {
        const quil::CatalogEntry& e = quil::catalog[i];
        if (quil::isVideo(e.file)) continue;
        SCOPED_TRACE(e.file);
        const std::string path = quil::includedAssetPath(folder_, long(i));
        ASSERT_TRUE(fs::is_regular_file(path));
        const quil::RGBA img = quil::loadAsset(path, false);
        expectLayoutShape(img, e.layout, false);
        expectPlausibleAlpha(img, e.layout);
    }
}

TEST_F(IncludedAssets, EveryCatalogueMovieDecodesLoopsAndHasAPoster) {
    for (std::size_t i = 0; i < quil::catalog.size(); ++i) {
        const quil::CatalogEntry& e = quil::catalog[i];
        if (!quil::isVideo(e.file)) continue;
        SCOPED_TRACE(e.file);
        const std::string path = quil::includedAssetPath(folder_, long(i));
        ASSERT_TRUE(fs::is_regular_file(path));
        quil::VideoSource video(path);
        const quil::VideoTiming t = video.timing();
        EXPECT_DOUBLE_EQ(t.fps, 24.0);
        EXPECT_GE(t.duration, 3.0);
        EXPECT_LE(t.duration, 6.0);

        const double frame = 1.0 / t.fps;
        const quil::SharedRGBA first = video.frame(0, true, 0, false);
        const quil::SharedRGBA second = video.frame(frame, true, 0, false);
        const quil::SharedRGBA last = video.frame(t.duration - frame, true, 0, false);
        expectLayoutShape(*first, e.layout, true);
        expectPlausibleAlpha(*first, e.layout);
        // Seamless loop: the step from the last frame back to the first is no
        // bigger a change than an ordinary step between frames.
        const double step = meanAbsDifference(*first, *second);
        const double wrap = meanAbsDifference(*last, *first);
        EXPECT_LE(wrap, 2 * step + 1e-4) << "the loop jumps (ordinary step " << step << ")";
        EXPECT_GT(step, 0) << "the movie does not move";

        const std::string poster = quil::posterPath(path);
        ASSERT_TRUE(fs::is_regular_file(poster)) << poster;
        const quil::RGBA still = quil::loadAsset(poster, false);
        EXPECT_EQ(still.width, first->width);
        EXPECT_EQ(still.height, first->height);
    }
}

TEST_F(IncludedAssets, EventGuestStandsAtTheCatalogueAnchor) {
    const quil::CatalogEntry& guest = quil::catalog[59];
    ASSERT_STREQ(guest.name, "Event guest / Video");
    quil::VideoSource video(quil::includedAssetPath(folder_, 59));
    const quil::VideoTiming t = video.timing();
    // Through the whole loop, as the render action computes it per frame.
    for (double at : {0.0, 0.25, 0.5, 0.75}) {
        SCOPED_TRACE(at);
        const quil::Point a = quil::visibleAssetAnchor(*video.frame(at * t.duration, true, 0, false));
        EXPECT_NEAR(a.x, guest.anchorX, 0.02);
        EXPECT_NEAR(a.y, guest.anchorY, 0.02);
    }
}

TEST_F(IncludedAssets, WindowResourcesArePresent) {
    std::vector<std::string> stills = {"quillane-logo.png", "prism-thumbnail.png", "glass-thumbnail.png"};
    for (int kind : {1, 2, 3, 4, 7, 8, 9}) stills.push_back("glass-" + std::to_string(kind) + "-thumbnail.png");
    for (const std::string& name : stills) {
        SCOPED_TRACE(name);
        const quil::RGBA img = quil::loadAsset(folder_ + "/" + name, false);
        EXPECT_GE(std::min(img.width, img.height), 64);
    }
    // The windows' font: a TrueType file (version tag 0x00010000).
    std::ifstream font(folder_ + "/DejaVuSans.ttf", std::ios::binary);
    ASSERT_TRUE(font.good());
    char tag[4] = {};
    font.read(tag, 4);
    EXPECT_EQ(std::string(tag, 4), std::string("\0\1\0\0", 4));
}

}  // namespace
