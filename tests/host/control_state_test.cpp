// The control state the effect derives from its parameters: which layer group
// is shown, which controls a layer shows for its kind of foreground, the
// "Edit layer" labels, and the asset revision that forces media reloads.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "host/support/bundle.h"
#include "media/catalog.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::PropertySet;
using quil::test::startedHost;

// A parameter counts as shown when its secret property is 0.
bool shown(const Host& host, const std::string& name) {
    return host.param(name).props().intAt(kOfxParamPropSecret) == 0;
}

// The choice options are zero-based, so layer n's label is option n - 1, and layer 1 reads index
// 0.
std::string editLabel(const Host& host, int layer) {
    return host.param("editLayer").props().stringAt(kOfxParamPropChoiceOption, layer - 1);
}

TEST(ControlState, EditLayerShowsExactlyOneLayerGroup) {
    struct Case {
        int editLayer;
        int visible;  // layer number
    };
    // editLayer is a zero-based choice index that is clamped: 0 shows layer 1, 2 shows layer 3, 7
    // clamps to layer 3 and -3 clamps to layer 1.
    const Case cases[] = {{0, 1}, {1, 2}, {2, 3}, {7, 3}, {-3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.editLayer);
        auto host = startedHost();
        host->setValue("editLayer", c.editLayer);
        // setValue only stores the value; userEdit delivers the change to the effect, which then
        // re-derives which group is visible.
        EXPECT_EQ(host->userEdit("editLayer", c.editLayer), kOfxStatOK);
        for (int n = 1; n <= 3; ++n) EXPECT_EQ(shown(*host, "layer" + std::to_string(n)), n == c.visible) << n;
    }
}

// The effect's own writes and time changes re-derive the state as well.
TEST(ControlState, EditLayerChangeActsWhateverItsReason) {
    for (const char* reason : {kOfxChangePluginEdited, kOfxChangeTime, kOfxChangeUserEdited}) {
        SCOPED_TRACE(reason);
        auto host = startedHost();
        host->setValue("editLayer", 2);
        // The instance-changed property set is built by hand so that its change reason can differ
        // from a user edit. It carries the type, the parameter name, the reason, the time and the
        // render scale.
        PropertySet in("instance changed");
        in.addString(kOfxPropType, {kOfxTypeParameter});
        in.addString(kOfxPropName, {"editLayer"});
        in.addString(kOfxPropChangeReason, {reason});
        in.addDouble(kOfxPropTime, {0});
        in.addDouble(kOfxImageEffectPropRenderScale, {1, 1});
        EXPECT_EQ(host->send(kOfxActionInstanceChanged, &in), kOfxStatOK);
        // editLayer 2 selects layer 3, so layer 1 must be hidden.
        EXPECT_FALSE(shown(*host, "layer1"));
        EXPECT_TRUE(shown(*host, "layer3"));
    }
}

TEST(ControlState, LayerControlsFollowTheKindOfForeground) {
    // Finds the first catalog row whose file is a video. The assertion below stops the test if
    // there is none, because the included-movie case depends on it.
    int videoAsset = -1;
    for (int i = 0; i < quil::kCatalogSize && videoAsset < 0; ++i)
        if (quil::isVideo(quil::catalog[std::size_t(i)].file)) videoAsset = i;
    ASSERT_GE(videoAsset, 0);
    const std::string videoName = quil::catalog[std::size_t(videoAsset)].name;
    // The last row is what an asset index of 500 is expected to clamp to.
    const quil::CatalogEntry& last = quil::catalog[quil::kCatalogSize - 1];

    struct Case {
        const char* why;
        int layer;
        int material;
        const char* file;
        int asset;
        std::string label;
        // The expected visibility of each control. The field is named file_ because file is
        // already taken.
        bool tilt, playback, glass, file_, blurStyle;
    };
    // Material 0 is a picture or movie foreground: File and BlurStyle are shown, and Playback is
    // shown only for a video. Any glass material shows Glass and hides File, BlurStyle and
    // Playback, even when the file is a movie. Material 6 also shows both tilts. The label prefers
    // the chosen file's last path component over the asset's name, and 12 is the default "Steel
    // struts / 16:9" asset.
    const Case cases[] = {
        {"default included still", 1, 0, "", 12, "Layer 1 (Steel struts / 16:9)", false, false, false, true, true},
        {"frosted glass", 2, 3, "", 12, "Layer 2 (Frosted glass)", false, false, true, false, false},
        {"drinking glass shows its tilt", 1, 6, "", 12, "Layer 1 (Drinking glass)", true, false, true, false,
         false},
        {"kind above 9 is the faceted crystal", 1, 12, "", 12, "Layer 1 (Faceted crystal)", false, false, true,
         false, false},
        {"user movie by file name", 3, 0, "/media/shots/clip.final.MOV", 12, "Layer 3 (clip.final.MOV)", false,
         true, false, true, true},
        {"user still", 2, 0, "/media/still.png", 12, "Layer 2 (still.png)", false, false, false, true, true},
        {"included movie", 1, 0, "", videoAsset, "Layer 1 (" + videoName + ")", false, true, false, true, true},
        {"glass ignores a movie file", 1, 2, "/media/clip.mp4", 12, "Layer 1 (Wavy glass)", false, false, true,
         false, false},
        {"asset index clamped to the last row", 2, 0, "", 500, "Layer 2 (" + std::string(last.name) + ")", false,
         quil::isVideo(last.file), false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost();
        const std::string p = "layer" + std::to_string(c.layer);
        host->setValue(p + "File", std::string(c.file));
        host->setValue(p + "Asset", c.asset);
        host->setValue(p + "Material", c.material);
        // Only the material edit is delivered, so the state is derived from all three values
        // written above.
        ASSERT_EQ(host->userEdit(p + "Material", c.material), kOfxStatOK);
        EXPECT_EQ(editLabel(*host, c.layer), c.label);
        EXPECT_EQ(shown(*host, p + "TiltX"), c.tilt);
        EXPECT_EQ(shown(*host, p + "TiltY"), c.tilt);
        EXPECT_EQ(shown(*host, p + "Playback"), c.playback);
        EXPECT_EQ(shown(*host, p + "Glass"), c.glass);
        EXPECT_EQ(shown(*host, p + "File"), c.file_);
        EXPECT_EQ(shown(*host, p + "BlurStyle"), c.blurStyle);
        // The asset control stays hidden whatever the foreground.
        EXPECT_FALSE(shown(*host, p + "Asset"));
    }
}

// At creation every layer is labelled with the default asset, and both the asset control and the
// freeze axes are hidden.
TEST(ControlState, CreationLabelsEveryLayer) {
    auto host = startedHost();
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(editLabel(*host, n), "Layer " + std::to_string(n) + " (Steel struts / 16:9)");
    EXPECT_FALSE(shown(*host, "layer1Asset"));
    EXPECT_FALSE(shown(*host, "motionLocks"));
}

TEST(ControlState, ChoosingAFileRelabelsTheLayer) {
    auto host = startedHost();
    // Only the file name after the last slash reaches the label.
    EXPECT_EQ(host->userEdit("layer1File", std::string("/tmp/a/b/logo.png")), kOfxStatOK);
    EXPECT_EQ(editLabel(*host, 1), "Layer 1 (logo.png)");
}

TEST(ControlState, FreezeAxesShowOnlyForCustomTracking) {
    // Modes 0 to 4 are tried; only mode 4 shows motionLocks.
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        auto host = startedHost();
        EXPECT_EQ(host->userEdit("motionMode", mode), kOfxStatOK);
        EXPECT_EQ(shown(*host, "motionLocks"), mode == 4);
    }
}

TEST(ControlState, ReloadIncrementsTheAssetRevisionAndWrapsAtTheTop) {
    struct Case {
        int before, after;
    };
    // INT_MAX wraps to 0 instead of overflowing.
    for (const Case& c : {Case{0, 1}, Case{41, 42}, Case{INT_MAX, 0}}) {
        SCOPED_TRACE(c.before);
        auto host = startedHost();
        host->setValue("assetRevision", c.before);
        EXPECT_EQ(host->press("reload"), kOfxStatOK);
        EXPECT_EQ(host->integer("assetRevision"), c.after);
    }
}

}  // namespace
