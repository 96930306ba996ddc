// The effect's clips and parameter page as a host sees them after describe,
// checked against the full table of names, types, labels, parents, defaults,
// ranges, options, hints and flags, in definition order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/support/bundle.h"
#include "media/catalog.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::PropertySet;
using quil::runner::Value;

// Animation and evaluate-on-change: the effect sets them, or leaves the host default.
enum class Flag { HostDefault, On, Off };

// One parameter's expected description. The fields start at what a plain parameter should report:
// shown, enabled, no hint, host-default flags and value-change invalidation. The chaining helpers
// below change only what differs.
struct Row {
    Row(std::string name_, std::string type_, std::string label_, std::string parent_)
        : name(std::move(name_)), type(std::move(type_)), label(std::move(label_)), parent(std::move(parent_)) {}

    std::string name;
    std::string type;
    std::string label;
    std::string parent;
    std::optional<Value> def;
    // Only number() sets these, and it always sets both. The test then expects the hard limits and
    // the display limits to equal this same pair.
    std::optional<double> min, max;  // doubles: hard and display limits
    std::vector<std::string> options;
    std::string hint;
    Flag animates = Flag::HostDefault;
    Flag evaluate = Flag::HostDefault;
    // Compared as an int with the host's secret property. 1 means hidden on the described page.
    int secret = 0;
    // Only the status text overrides this, setting it to 0.
    int enabled = 1;
    // Checked only when set, so a group with 0 is still checked and must report the group as
    // closed.
    std::optional<int> open;  // groups
    // Applies only to string rows. Empty means the effect must end up with single-line mode.
    std::string stringMode;   // "" = host default
    // Checked only for rows that carry a default. The hidden revision and tracking-data rows
    // expect invalidate-all instead.
    std::string invalidation = kOfxParamInvalidateValueChange;
    // The host must report persistence as 1 for every valued row either way. This flag says
    // whether the effect must also have written that property itself, which only trackData
    // expects.
    bool persistentSet = false;  // "OfxParamPropPersistant" written by the effect

    // Returns a reference so calls can chain on a temporary. push_back copies the row before that
    // temporary ends, so the reference never outlives it.
    Row& anim(Flag f) { animates = f; return *this; }
    Row& eval(Flag f) { evaluate = f; return *this; }
    Row& hidden() { secret = 1; return *this; }
    Row& withHint(std::string h) { hint = std::move(h); return *this; }
};

// A group has no default, so the test expects the effect not to write animation or
// evaluate-on-change on it.
Row group(std::string name, std::string label, std::string parent, int open) {
    Row r{name, kOfxParamTypeGroup, label, parent};
    r.open = open;
    return r;
}
// Like groups, buttons carry no default, so they follow the unvalued branch of the main test.
Row button(std::string name, std::string label, std::string parent) {
    return Row{name, kOfxParamTypePushButton, label, parent};
}
Row boolean(std::string name, std::string label, std::string parent, int def) {
    Row r{name, kOfxParamTypeBoolean, label, parent};
    r.def = def;
    return r;
}
Row choice(std::string name, std::string label, std::string parent, int def, std::vector<std::string> options) {
    Row r{name, kOfxParamTypeChoice, label, parent};
    r.def = def;
    r.options = std::move(options);
    return r;
}
// The min and max set here are also expected as the display range, with 3 digits shown.
Row number(std::string name, std::string label, std::string parent, double def, double min, double max) {
    Row r{name, kOfxParamTypeDouble, label, parent};
    r.def = def;
    r.min = min;
    r.max = max;
    return r;
}
Row text(std::string name, std::string label, std::string parent, std::string def) {
    Row r{name, kOfxParamTypeString, label, parent};
    r.def = def;
    return r;
}

// Supplies the Asset choice's options in catalog order. Any change to the catalog therefore
// changes this expected option list.
std::vector<std::string> catalogNames() {
    std::vector<std::string> names;
    for (const auto& entry : quil::catalog) names.push_back(entry.name);
    return names;
}

// Appends one layer's rows in definition order, with every name prefixed by the layer name. Layer
// 1 is visible and enabled by default. Layers 2 and 3 start hidden and disabled.
void addLayer(std::vector<Row>& rows, int n) {
    const std::string L = "layer" + std::to_string(n);
    // Builds a child name from the prefix, for example layer 2 with "Blur" gives "layer2Blur".
    auto in = [&](const char* suffix) { return L + suffix; };
    Row layerGroup = group(L, "LAYER " + std::to_string(n), "", 1);
    // Only the group row of layers 2 and 3 is hidden here. Their child rows keep secret at 0.
    layerGroup.secret = n == 1 ? 0 : 1;
    rows.push_back(layerGroup);
    // The enabled default is 1 for layer 1 and 0 for the others.
    rows.push_back(boolean(in("Enabled"), "Enabled", L, n == 1 ? 1 : 0));
    rows.push_back(number(in("Size"), "Scale", L, 1, 0.02, 3).anim(Flag::On));
    rows.push_back(number(in("Blur"), "Blur", L, 48, 0, 160).anim(Flag::On));
    // The default grows with the layer: layer 1 gives 2, layer 2 gives 3, layer 3 gives 4, all
    // inside the 0 to 8 range.
    rows.push_back(number(in("Parallax"), "Camera proximity", L, n + 1, 0, 8).anim(Flag::On));
    rows.push_back(boolean(in("DepthZoom"), "Depth-aware zoom", L, 0)
                       .anim(Flag::Off)
                       .withHint("For forward/back camera moves: nearer layers react more strongly to tracked "
                                 "scale. Leave off for optical zoom. Artistic 2.5D approximation; no retracking "
                                 "needed."));
    rows.push_back(number(in("Opacity"), "Opacity", L, 1, 0, 1).anim(Flag::On));
    rows.push_back(choice(in("BlendMode"), "Blend mode", L, 0,
                          {"Normal", "Multiply", "Screen", "Add", "Overlay", "Soft Light"})
                       .anim(Flag::Off));
    // Its children follow later. Material and File sit under this group, but Glass, TiltX and the
    // other rows in between name different parents.
    rows.push_back(group(in("Media"), "Source / advanced", L, 0));
    rows.push_back(choice(in("Material"), "Foreground type", in("Media"), 0,
                          {"Image / video", "Glass / reeded", "Glass / wavy", "Glass / frosted",
                           "Glass / prism panel", "Glass / handheld prism", "Glass / drinking glass",
                           "Glass / sphere", "Glass / half diopter", "Glass / faceted crystal"})
                       .anim(Flag::Off));
    // Hidden yet marked open, so the expected secret is 1 and the expected open state is 1.
    rows.push_back(group(in("Glass"), "Glass optics", L, 1).hidden());
    rows.push_back(number(in("TiltX"), "Tilt X", in("Glass"), 0, -180, 180).anim(Flag::On));
    rows.push_back(number(in("TiltY"), "Tilt Y", in("Glass"), 0, -180, 180).anim(Flag::On));
    rows.push_back(number(in("Clarity"), "Glass clarity", in("Glass"), 80, 0, 100).anim(Flag::On));
    rows.push_back(number(in("Refraction"), "Refraction", in("Glass"), 36, 0, 160).anim(Flag::On));
    rows.push_back(number(in("Dispersion"), "Color fringing", in("Glass"), 0.08, 0, 0.5).anim(Flag::On));
    // The parent is the layer group itself, not the Media group that surrounds it in definition
    // order.
    rows.push_back(choice(in("Asset"), "Included asset", L, 12, catalogNames()).anim(Flag::Off));
    Row file = text(in("File"), "Image or video", in("Media"), "")
                   .anim(Flag::Off)
                   .withHint("Leave empty for included asset. Use PNG or MOV with alpha, or MP4. Video plays at "
                             "timeline speed; audio is ignored. Custom files remain external dependencies.");
    // The host must report file-path string mode for this row instead of the single-line default.
    file.stringMode = kOfxParamStringIsFilePath;
    rows.push_back(file);
    // Hidden and closed. Its Loop child keeps the host-default flags, while the two frame numbers
    // expect animation off.
    rows.push_back(group(in("Playback"), "Video playback", L, 0).hidden());
    rows.push_back(boolean(in("Loop"), "Loop video", in("Playback"), 1));
    rows.push_back(number(in("VideoStart"), "Start at frame", in("Playback"), 0, -1000000, 1000000).anim(Flag::Off));
    rows.push_back(
        number(in("VideoOffset"), "Source offset (seconds)", in("Playback"), 0, 0, 100000).anim(Flag::Off));
    rows.push_back(group(in("Place"), "Placement", L, 0));
    rows.push_back(button(in("Fit"), "Fit to frame", in("Place")));
    rows.push_back(number(in("X"), "Horizontal", in("Place"), 0.5, -2, 3).anim(Flag::On));
    rows.push_back(number(in("Y"), "Vertical", in("Place"), 0.5, -2, 3).anim(Flag::On));
    rows.push_back(number(in("Rotation"), "Rotation", in("Place"), 0, -360, 360).anim(Flag::On));
    rows.push_back(boolean(in("FlipH"), "Flip H", in("Place"), 0));
    rows.push_back(boolean(in("FlipV"), "Flip V", in("Place"), 0));
    rows.push_back(group(in("Lens"), "Lens details", L, 0));
    rows.push_back(choice(in("BlurStyle"), "Blur type", in("Lens"), 0,
                          {"Soft / Gaussian", "Bokeh / round", "Bokeh / 6 blades", "Anamorphic / oval"})
                       .anim(Flag::Off));
    // Defined after the Lens group but parented to Placement. A parent comes from this field, not
    // from position in the list.
    rows.push_back(number(in("Exposure"), "Exposure", in("Place"), 0, -6, 6).anim(Flag::On));
}

// The whole page in definition order, on a host with temporal clip access.
std::vector<Row> expectedPage() {
    // Order matters: the main test compares names position by position before checking each row.
    std::vector<Row> rows;
    // Top-level groups have an empty parent.
    rows.push_back(group("studio", "QUILLANE", "", 1));
    rows.push_back(button("browse", "OPEN QUILLANE \u2026", "studio"));
    // A hidden button. Buttons expect no flag writes, so the hidden flag only changes the expected
    // secret.
    rows.push_back(button("depthView", "Studio", "studio").hidden());
    // One of only two rows, with showOverlays, where evaluate-on-change must be written as off.
    rows.push_back(choice("editLayer", "Edit layer", "studio", 0, {"Layer 1", "Layer 2", "Layer 3"})
                       .anim(Flag::Off)
                       .eval(Flag::Off));
    rows.push_back(boolean("showOverlays", "Show overlay controls", "studio", 1).anim(Flag::Off).eval(Flag::Off));
    rows.push_back(number("mix", "Master mix", "studio", 1, 0, 1).anim(Flag::On));
    rows.push_back(button("updates", "Check for updates\u2026", "studio"));

    // Defined before the layers here, yet the page lists it after them, as the top-level group
    // test checks.
    rows.push_back(group("analysis", "MATCHMOVE", "", 1));
    rows.push_back(group("analysisRange", "Frame range", "analysis", 0));
    // The hint text must match exactly, since an absent hint compares as an empty string.
    rows.push_back(button("range", "Use clip range", "analysisRange")
                       .withHint("Use the frame bounds reported by the host. Some hosts include source handles: "
                                 "verify the range for a trimmed shot."));
    rows.push_back(button("rangePlayhead", "Start at playhead", "analysisRange")
                       .withHint("Move the analysis range to the current frame, keeping its length and stopping "
                                 "at the available source end. Place the playhead at the start of your shot "
                                 "first."));
    rows.push_back(number("start", "First frame", "analysisRange", 0, -1000000, 1000000).anim(Flag::Off));
    rows.push_back(number("end", "Last frame", "analysisRange", 99, -1000000, 1000000).anim(Flag::Off));
    rows.push_back(button("analyze", "Analyze matchmove", "analysis")
                       .withHint("Analyze 2D translation, rotation and scale. Parallax remains an artistic "
                                 "approximation. No 3D camera reconstruction."));
    // Its parent is the range group, though it is defined after the analyze button, whose parent
    // is analysis.
    rows.push_back(button("clear", "Clear tracking", "analysisRange"));
    rows.push_back(button("reviewTrack", "Review tracking\u2026", "analysis"));
    rows.push_back(number("smoothing", "Smooth motion", "analysis", 0, 0, 1).anim(Flag::On));
    rows.push_back(choice("motionMode", "Tracking type", "analysis", 0,
                          {"Position + rotation + zoom", "Position only", "Position + rotation",
                           "Position + zoom", "Custom / freeze axes"})
                       .anim(Flag::Off)
                       .withHint("Applied after analysis and smoothing. Switch freely without retracking. Frozen "
                                 "axes stay at the analysis reference; manual layer keyframes still work."));
    // Hidden on the described page but open. The four freeze booleans below expect animation
    // written as off.
    rows.push_back(group("motionLocks", "Freeze axes", "analysis", 1).hidden());
    rows.push_back(boolean("freezeX", "Freeze X", "motionLocks", 0).anim(Flag::Off));
    rows.push_back(boolean("freezeY", "Freeze Y", "motionLocks", 0).anim(Flag::Off));
    rows.push_back(boolean("freezeRotation", "Freeze Rotation", "motionLocks", 0).anim(Flag::Off));
    rows.push_back(boolean("freezeZoom", "Freeze Zoom", "motionLocks", 0).anim(Flag::Off));
    // A single string row that is multi-line, disabled, not animated and not evaluated on change.
    // The instance test at the end checks the same default text.
    Row status = text("status", "Analysis status", "analysis", "Not analyzed \u00b7 manual keyframes available")
                     .anim(Flag::Off)
                     .eval(Flag::Off);
    status.stringMode = kOfxParamStringIsMultiLine;
    status.enabled = 0;
    rows.push_back(status);
    rows.push_back(boolean("showROI", "Show tracking area", "analysis", 0).anim(Flag::Off).eval(Flag::Off));
    rows.push_back(group("region", "Tracking area", "analysis", 0));
    rows.push_back(number("left", "Left", "region", 0, 0, 1).anim(Flag::Off));
    rows.push_back(number("top", "Top", "region", 0, 0, 1).anim(Flag::Off));
    rows.push_back(number("right", "Right", "region", 1, 0, 1).anim(Flag::Off));
    rows.push_back(number("bottom", "Bottom", "region", 1, 0, 1).anim(Flag::Off));

    // The three layers go here, between the analysis rows and the quality group, in definition
    // order.
    for (int n = 1; n <= 3; ++n) addLayer(rows, n);

    rows.push_back(group("advanced", "QUALITY & COLOR", "", 0));
    rows.push_back(choice("quality", "Preview detail", "advanced", 0, {"Balanced", "Full detail", "Draft"})
                       .anim(Flag::Off)
                       .withHint("Used only when the host explicitly requests an interactive render. Studio uses "
                                 "a lightweight preview. Exports use Export detail."));
    rows.push_back(choice("exportQuality", "Export detail", "advanced", 1,
                          {"Balanced", "Full detail (recommended)", "Draft"})
                       .anim(Flag::Off)
                       .withHint("Full detail is the default for exports and any render that the host does not "
                                 "explicitly identify as interactive."));
    rows.push_back(button("reload", "Reload media", "advanced"));
    // Built directly because no helper makes integer rows. It sets no min, so the range and digit
    // checks are skipped for it.
    Row revision{"assetRevision", kOfxParamTypeInteger, "Asset revision", ""};
    revision.def = 0;
    revision.secret = 1;
    revision.animates = Flag::Off;
    // Must report invalidate-all instead of the value-change default that every other valued row
    // keeps.
    revision.invalidation = kOfxParamInvalidateAll;
    rows.push_back(revision);
    rows.push_back(choice("color", "Asset color encoding", "advanced", 0,
                          {"Display sRGB (prototype)", "Linear sRGB / Rec.709"})
                       .anim(Flag::Off)
                       .withHint("Must match the input encoding. No automatic Resolve color-management "
                                 "integration. Log / DWG / ACES are not supported yet."));
    // A hidden string with no parent group. It is also the one row whose persistence the effect
    // must write itself.
    Row track = text("trackData", "Tracking data", "", "").anim(Flag::Off).hidden();
    track.invalidation = kOfxParamInvalidateAll;
    track.persistentSet = true;
    rows.push_back(track);

    // The page comes last and carries no default, so the test expects no flag writes on it.
    rows.push_back(Row{"controls", kOfxParamTypePage, "Controls", ""});
    return rows;
}

// True when the effect wrote `property` on the described parameter `name`.
bool wrote(const Host& host, const std::string& name, const std::string& property) {
    // Matches only writes of this property to a set whose name ends with a space followed by the
    // parameter name. For example, name "Blur" does not match a set ending "layer1Blur", because
    // '1' precedes it. The size test keeps the index of the preceding character in range.
    for (const auto& w : host.propertyWrites())
        if (w.property == property && w.set.size() > name.size() &&
            w.set.compare(w.set.size() - name.size(), name.size(), name) == 0 &&
            w.set[w.set.size() - name.size() - 1] == ' ')
            return true;
    return false;
}

// HostDefault means the effect must never have written the property. Otherwise the host's value
// must be 1 for On and 0 for Off.
void expectFlag(const Host& host, const Row& row, const PropertySet& p, const char* property, Flag flag) {
    SCOPED_TRACE(property);
    if (flag == Flag::HostDefault) {
        EXPECT_FALSE(wrote(host, row.name, property)) << "left to the host";
        return;
    }
    EXPECT_EQ(p.intAt(property), flag == Flag::On ? 1 : 0);
}

// Each test starts its own host, so no state carries over between tests.
class ParameterPage : public ::testing::Test {
protected:
    void SetUp() override { host = quil::test::startedHost(); }
    std::unique_ptr<Host> host;
};

// The name list is checked with ASSERT first, so a missing or reordered parameter stops the test
// before params[i] is paired with rows[i].
TEST_F(ParameterPage, EveryParameterInDefinitionOrder) {
    const std::vector<Row> rows = expectedPage();
    const auto& params = host->describedParams().all();
    std::vector<std::string> expectedNames, actualNames;
    for (const Row& r : rows) expectedNames.push_back(r.name);
    for (const auto& p : params) actualNames.push_back(p->name());
    ASSERT_EQ(actualNames, expectedNames);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const auto& param = *params[i];
        const PropertySet& p = param.props();
        SCOPED_TRACE(row.name);
        EXPECT_EQ(param.type(), row.type);
        EXPECT_EQ(p.stringAt(kOfxPropLabel), row.label);
        EXPECT_EQ(p.stringAt(kOfxParamPropParent), row.parent);
        // Every parameter, hidden or not, must report that the plugin may write it.
        EXPECT_EQ(p.intAt(kOfxParamPropPluginMayWrite), 1);
        EXPECT_EQ(p.intAt(kOfxParamPropSecret), row.secret);
        EXPECT_EQ(p.intAt(kOfxParamPropEnabled), row.enabled);
        // A missing hint property counts as an empty string, matching rows with no hint.
        EXPECT_EQ(p.has(kOfxParamPropHint) ? p.stringAt(kOfxParamPropHint) : std::string(), row.hint);
        if (row.open) {
            EXPECT_EQ(p.intAt(kOfxParamPropGroupOpen), *row.open);
        }

        // Only rows with a default go through the flag, invalidation and persistence checks.
        // Groups, buttons and the page instead must have no animation or evaluate-on-change
        // writes.
        const bool valued = row.def.has_value();
        if (valued) {
            // Only the first default value is compared. This covers the single-valued types used
            // here.
            EXPECT_EQ(p.at(kOfxParamPropDefault).values.at(0), *row.def);
            expectFlag(*host, row, p, kOfxParamPropAnimates, row.animates);
            expectFlag(*host, row, p, kOfxParamPropEvaluateOnChange, row.evaluate);
            EXPECT_EQ(p.stringAt(kOfxParamPropCacheInvalidation), row.invalidation);
            EXPECT_EQ(p.intAt(kOfxParamPropPersistant), 1);
            EXPECT_EQ(wrote(*host, row.name, kOfxParamPropPersistant), row.persistentSet);
        } else {
            EXPECT_FALSE(wrote(*host, row.name, kOfxParamPropAnimates));
            EXPECT_FALSE(wrote(*host, row.name, kOfxParamPropEvaluateOnChange));
        }
        // number() always fills both limits, so dereferencing max here is valid whenever min is
        // set.
        if (row.min) {
            EXPECT_EQ(p.doubleAt(kOfxParamPropMin), *row.min);
            EXPECT_EQ(p.doubleAt(kOfxParamPropMax), *row.max);
            EXPECT_EQ(p.doubleAt(kOfxParamPropDisplayMin), *row.min);
            EXPECT_EQ(p.doubleAt(kOfxParamPropDisplayMax), *row.max);
            EXPECT_EQ(p.intAt(kOfxParamPropDigits), 3);
        }
        if (row.type == kOfxParamTypeChoice) {
            EXPECT_EQ(p.strings(kOfxParamPropChoiceOption), row.options);
        }
        // Both the file-path and multi-line rows reach this check through their stored mode. All
        // other strings must report single-line.
        if (row.type == kOfxParamTypeString) {
            EXPECT_EQ(p.stringAt(kOfxParamPropStringMode),
                      row.stringMode.empty() ? std::string(kOfxParamStringIsSingleLine) : row.stringMode);
        }
    }
}

// The page's child order differs from definition order: the layers come before analysis.
TEST_F(ParameterPage, PageListsTheSixTopLevelGroups) {
    const auto& page = host->describedParams().find("controls")->props();
    EXPECT_EQ(page.strings(kOfxParamPropPageChild),
              (std::vector<std::string>{"studio", "layer1", "layer2", "layer3", "analysis", "advanced"}));
}

// Clip order is checked as well as the clip set. Both clips must offer RGBA only and no tiling.
TEST_F(ParameterPage, ClipsAreSourceThenOutputInFloatRGBA) {
    EXPECT_EQ(host->clipNames(), (std::vector<std::string>{"Source", "Output"}));
    for (const char* clip : {"Source", "Output"}) {
        SCOPED_TRACE(clip);
        const PropertySet& c = host->describedClip(clip);
        EXPECT_EQ(c.strings(kOfxImageEffectPropSupportedComponents),
                  std::vector<std::string>{kOfxImageComponentRGBA});
        EXPECT_EQ(c.intAt(kOfxImageEffectPropSupportsTiles), 0);
    }
    // Temporal access is checked on the Source clip only.
    EXPECT_EQ(host->describedClip("Source").intAt(kOfxImageEffectPropTemporalClipAccess), 1);
}

// Checks the effect-level description and the plugin entry fields read from the plugin struct.
TEST_F(ParameterPage, DescriptionOffersOneFilterEffectOnFloatImages) {
    const PropertySet& d = host->descriptor();
    EXPECT_EQ(d.stringAt(kOfxPropLabel), "Quillane");
    EXPECT_EQ(d.stringAt(kOfxImageEffectPluginPropGrouping), "Quillane");
    EXPECT_EQ(d.stringAt(kOfxPropPluginDescription),
              "Generated foregrounds with analyzed 2D camera motion. Local prototype; not a 3D camera solve.");
    EXPECT_EQ(d.strings(kOfxImageEffectPropSupportedContexts),
              std::vector<std::string>{kOfxImageEffectContextFilter});
    EXPECT_EQ(d.strings(kOfxImageEffectPropSupportedPixelDepths), std::vector<std::string>{kOfxBitDepthFloat});
    EXPECT_EQ(d.intAt(kOfxImageEffectPropSupportsTiles), 0);
    EXPECT_EQ(d.intAt(kOfxImageEffectPropSupportsMultiResolution), 0);
    EXPECT_EQ(d.intAt(kOfxImageEffectPropTemporalClipAccess), 1);
    EXPECT_EQ(d.intAt(kOfxImageEffectPluginPropHostFrameThreading), 0);
    EXPECT_EQ(d.stringAt(kOfxImageEffectPluginRenderThreadSafety), kOfxImageEffectRenderInstanceSafe);

    const OfxPlugin& plugin = host->plugin();
    EXPECT_STREQ(plugin.pluginApi, kOfxImageEffectPluginApi);
    EXPECT_EQ(plugin.apiVersion, 1);
    EXPECT_EQ(plugin.pluginVersionMajor, 0u);
    EXPECT_EQ(plugin.pluginVersionMinor, 15u);
    // Only the suffix of the identifier is fixed, so any prefix passes.
    EXPECT_TRUE(std::string(plugin.pluginIdentifier).ends_with(".foreground"));
}

// Hosts may hand the effect their OpenCL queue and buffers.
TEST_F(ParameterPage, DescriptionOffersOpenCLRendering) {
    // Compared as the string "true", not as an int.
    EXPECT_EQ(host->descriptor().stringAt(kOfxImageEffectPropOpenCLRenderSupported), "true");
}

// Reads parameters through param() and text() instead of the described table. It checks that only
// layer 1's group is shown and that the status holds its default text.
TEST_F(ParameterPage, CreationShowsOnlyLayerOneAndTheInitialStatus) {
    EXPECT_EQ(host->param("layer1").props().intAt(kOfxParamPropSecret), 0);
    EXPECT_EQ(host->param("layer2").props().intAt(kOfxParamPropSecret), 1);
    EXPECT_EQ(host->param("layer3").props().intAt(kOfxParamPropSecret), 1);
    EXPECT_EQ(host->text("status"), "Not analyzed \u00b7 manual keyframes available");
}

}  // namespace
