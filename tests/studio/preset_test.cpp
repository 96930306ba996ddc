/*
 * Tests the preset text format. encodePreset writes the 26 stored fields of each of three layers
 * as compact version-1 JSON. decodePreset parses such text against the caller's current layers and
 * returns new layers whose stored fields come from the text and the rest from the current ones.
 * storedLayers supplies distinct in-range values, currentLayers marker values for what a preset
 * does not store, and expectStoredEqual compares the stored set exactly. Refusals are checked by
 * message and by the order in which members and layers are read, along with defaults, truncation
 * of fractional integers, the byte limit and input left unchanged after a failure.
 */
#include "studio/preset.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kit/thrown_message.h"

namespace {

using Json = nlohmann::json;
using quil::test::kNoError;
using quil::test::thrownMessage;

// Three layers whose 26 stored fields all differ from the defaults and from
// each other, every value inside the accepted ranges.
quil::SceneLayers storedLayers() {
    quil::SceneLayers layers;
    for (int i = 0; i < 3; ++i) {
        quil::SceneLayer& l = layers[i];
        const double k = i + 1;
        l.asset = 40 + i;
        // Only layer 1 has a path, with quotes, non-ASCII letters and an emoji, to test escaping
        // on the way out and back.
        l.file = i == 1 ? "/home/u/clips/näh \"quoted\" 🎞.mov" : "";
        l.name = "Layer " + std::to_string(i) + " ✓";
        // Layer 2 is disabled and carries glass kind 6; the others have no glass.
        l.enabled = i != 2;
        l.glass = i == 2 ? 6 : 0;
        l.placement.x = -1.25 + 0.1 * k;
        l.placement.y = 2.75 - 0.1 * k;
        l.placement.size = 0.1 + 0.3 * k;
        // With k from 1 to 3 the angle runs from -358.5 to -356.5, inside a full turn either way.
        l.placement.angle = -359.5 + k;
        l.placement.parallax = 1.0 / 3.0 * k;
        l.placement.depthZoom = i == 0;
        l.loop = i == 1;
        l.videoStart = -12345.5 * k;
        l.videoOffset = 0.1 * k;
        l.placement.opacity = 0.2 * k;
        l.placement.blendMode = 2 + i;
        l.placement.exposure = -5.5 + k;
        l.placement.flipH = i == 1;
        l.placement.flipV = i != 1;
        l.blur = 17.3 * k;
        l.blurStyle = 1 + i;
        l.tiltX = -170 + k;
        l.tiltY = 33.3 * k;
        // The extra 1e-9 keeps each value distinct from a round figure; the largest, 0.030000001,
        // is well under the one-twelfth limit.
        l.refraction = 0.01 * k + 1e-9;
        // At most 0.33; the later test raises one layer's dispersion to 0.9 to force a range
        // error.
        l.dispersion = 0.11 * k;
        l.clarity = 12.5 * k;
    }
    return layers;
}

// Layers current when a preset is read: every field a preset does not store
// holds a marker value, and the stored ones something else again.
quil::SceneLayers currentLayers() {
    quil::SceneLayers layers;
    for (int i = 0; i < 3; ++i) {
        quil::SceneLayer& l = layers[i];
        // Non-null pictures, so the tests can see that decoding drops them.
        l.image = std::make_shared<const quil::RGBA>(4, 4);
        l.unblurred = std::make_shared<const quil::RGBA>(8, 8);
        l.videoPath = "/open/video" + std::to_string(i) + ".mov";
        l.linear = true;
        l.reference = 2 + i;
        l.imageScale = 0.25;
        l.mix = 0.5;
        l.sourceAspect = 0.75;
        l.depthAnchor = {0.1, 0.9};
        l.motion = {1.1, 0.2, 0.3, -0.4, 0.6};
        l.timelineFrame = 77;
        l.fps = 30;
        l.roughness = 0.003;
        // Stored fields given values unlike storedLayers, so an overwrite shows.
        l.asset = 7;
        l.name = "old";
        l.clarity = 3;
    }
    return layers;
}

std::string presetText() { return quil::encodePreset(storedLayers()); }
Json presetJson() { return Json::parse(presetText()); }

// The 26 stored fields of two layers are identical.
void expectStoredEqual(const quil::SceneLayer& a, const quil::SceneLayer& b) {
    // Exact equality on doubles, which holds only if encoding writes enough digits for each value
    // to read back bit for bit.
    EXPECT_EQ(a.asset, b.asset);
    EXPECT_EQ(a.file, b.file);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.glass, b.glass);
    EXPECT_EQ(a.placement.x, b.placement.x);
    EXPECT_EQ(a.placement.y, b.placement.y);
    EXPECT_EQ(a.placement.size, b.placement.size);
    EXPECT_EQ(a.placement.angle, b.placement.angle);
    EXPECT_EQ(a.placement.parallax, b.placement.parallax);
    EXPECT_EQ(a.placement.depthZoom, b.placement.depthZoom);
    EXPECT_EQ(a.loop, b.loop);
    EXPECT_EQ(a.videoStart, b.videoStart);
    EXPECT_EQ(a.videoOffset, b.videoOffset);
    EXPECT_EQ(a.placement.opacity, b.placement.opacity);
    EXPECT_EQ(a.placement.blendMode, b.placement.blendMode);
    EXPECT_EQ(a.placement.exposure, b.placement.exposure);
    EXPECT_EQ(a.placement.flipH, b.placement.flipH);
    EXPECT_EQ(a.placement.flipV, b.placement.flipV);
    EXPECT_EQ(a.blur, b.blur);
    EXPECT_EQ(a.blurStyle, b.blurStyle);
    EXPECT_EQ(a.tiltX, b.tiltX);
    EXPECT_EQ(a.tiltY, b.tiltY);
    EXPECT_EQ(a.refraction, b.refraction);
    EXPECT_EQ(a.dispersion, b.dispersion);
    EXPECT_EQ(a.clarity, b.clarity);
}

TEST(Preset, WriterEmitsCompactVersionOneWithTwentySixTypedMembers) {
    const std::string text = presetText();
    // Compact output: no line breaks at all.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // "version" comes first and "layers" second, so the writer keeps a fixed member order.
    EXPECT_EQ(text.rfind("{\"version\":1,\"layers\":[{", 0), 0u) << text.substr(0, 40);
    const Json doc = Json::parse(text);
    ASSERT_EQ(doc.size(), 2u);
    ASSERT_EQ(doc["layers"].size(), 3u);
    const char* booleans[] = {"enabled", "depthZoom", "loop", "flipH", "flipV"};
    const char* integers[] = {"asset", "glass", "blendMode", "blurStyle"};
    // Some JSON names differ from the fields: scale holds placement.size, rotation holds angle and
    // near holds parallax.
    const char* numbers[] = {"x", "y", "scale", "rotation", "near", "videoStart", "videoOffset", "opacity",
                             "exposure", "blur", "tiltX", "tiltY", "refraction", "dispersion", "clarity"};
    for (const Json& layer : doc["layers"]) {
        // 2 strings, 5 booleans, 4 integers and 15 numbers make the 26 members.
        EXPECT_EQ(layer.size(), 26u);
        EXPECT_TRUE(layer["file"].is_string());
        EXPECT_TRUE(layer["name"].is_string());
        for (const char* k : booleans) EXPECT_TRUE(layer[k].is_boolean()) << k;
        for (const char* k : integers) EXPECT_TRUE(layer[k].is_number_integer()) << k;
        // is_number is also true for integers, so this checks only that each member is numeric.
        for (const char* k : numbers) EXPECT_TRUE(layer[k].is_number()) << k;
    }
    // Values go out as they are, even outside what a reader accepts.
    quil::SceneLayers wild = storedLayers();
    // Both values lie outside what the reader accepts, yet the writer emits them unchanged.
    wild[0].blur = 500;
    wild[0].asset = 99;
    const Json written = Json::parse(quil::encodePreset(wild));
    EXPECT_EQ(written["layers"][0]["blur"].get<double>(), 500);
    EXPECT_EQ(written["layers"][0]["asset"].get<int>(), 99);
}

TEST(Preset, WriterRefusesWhatJsonCannotHold) {
    struct Case {
        const char* why;
        std::function<void(quil::SceneLayers&)> spoil;
    };
    const Case cases[] = {
        {"not-a-number position would be written as null", [](auto& l) { l[1].placement.x = std::nan(""); }},
        {"infinite blur", [](auto& l) { l[2].blur = std::numeric_limits<double>::infinity(); }},
        {"name that is not UTF-8", [](auto& l) { l[0].name = "bad \xff byte"; }},
        {"path that is not UTF-8", [](auto& l) { l[2].file = "/tmp/\xc3"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        quil::SceneLayers layers = storedLayers();
        c.spoil(layers);
        // Every failure gives one message, whatever the cause.
        EXPECT_EQ(thrownMessage([&] { quil::encodePreset(layers); }), "Cannot save preset.");
    }
}

TEST(Preset, RoundTripRestoresStoredFieldsAndKeepsTheRest) {
    const quil::SceneLayers saved = storedLayers();
    const quil::SceneLayers current = currentLayers();
    // Decoding takes the current layers and returns a new set.
    const quil::SceneLayers read = quil::decodePreset(quil::encodePreset(saved), current);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("layer " + std::to_string(i + 1));
        expectStoredEqual(read[i], saved[i]);
        const quil::SceneLayer& r = read[i];
        const quil::SceneLayer& c = current[i];
        // Each decoded layer is flagged as changed and loses its pictures, while every field a
        // preset does not store is copied from the current layer.
        EXPECT_TRUE(r.mediaChanged);
        EXPECT_EQ(r.image, nullptr);
        EXPECT_EQ(r.unblurred, nullptr);
        EXPECT_EQ(r.videoPath, c.videoPath);
        EXPECT_EQ(r.linear, c.linear);
        EXPECT_EQ(r.reference, c.reference);
        EXPECT_EQ(r.imageScale, c.imageScale);
        EXPECT_EQ(r.mix, c.mix);
        EXPECT_EQ(r.sourceAspect, c.sourceAspect);
        EXPECT_EQ(r.depthAnchor.x, c.depthAnchor.x);
        EXPECT_EQ(r.depthAnchor.y, c.depthAnchor.y);
        EXPECT_EQ(r.motion.a, c.motion.a);
        EXPECT_EQ(r.motion.ty, c.motion.ty);
        EXPECT_EQ(r.motion.confidence, c.motion.confidence);
        EXPECT_EQ(r.timelineFrame, c.timelineFrame);
        EXPECT_EQ(r.fps, c.fps);
        EXPECT_EQ(r.roughness, c.roughness);
    }
    // The reader never touches its input.
    EXPECT_NE(current[0].image, nullptr);
    EXPECT_EQ(current[0].name, "old");
}

TEST(Preset, ReaderAcceptsAnyMemberOrderAndWhiteSpace) {
    const Json doc = presetJson();
    // Rebuild every object with its members reversed, then print it indented
    // with tabs and CRLF line ends.
    nlohmann::ordered_json reversed;
    // ordered_json keeps insertion order, so the reversed member order survives the dump.
    nlohmann::ordered_json layers = nlohmann::ordered_json::array();
    for (const Json& layer : doc["layers"]) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        // nlohmann::json iterates object members in key order, so walking it backwards writes each
        // layer's members in reverse alphabetical order.
        for (auto it = layer.rbegin(); it != layer.rend(); ++it) o[it.key()] = *it;
        layers.push_back(o);
    }
    reversed["layers"] = layers;
    // Inserted after "layers", so version is no longer the first member.
    reversed["version"] = 1;
    // Indents one tab per level, one member per line.
    std::string text = reversed.dump(1, '\t');
    // Steps past the inserted "\r\n" so the same line feed is not found again.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\r\n");
    // Extra white space before and after the document must also be accepted.
    const quil::SceneLayers read = quil::decodePreset(" \n" + text + "\t\r\n", currentLayers());
    const quil::SceneLayers saved = storedLayers();
    for (int i = 0; i < 3; ++i) expectStoredEqual(read[i], saved[i]);
}

TEST(Preset, SizeLimitCountsBytes) {
    // A valid preset padded with spaces (legal JSON white space) to the limit
    // and one byte past it.
    std::string text = presetText();
    ASSERT_LT(text.size(), quil::kMaxPresetBytes);
    text.append(quil::kMaxPresetBytes - text.size(), ' ');
    // The limit is 65536 bytes, and the padding lands exactly on it.
    ASSERT_EQ(text.size(), 65536u);
    EXPECT_EQ(thrownMessage([&] { quil::decodePreset(text, currentLayers()); }), kNoError);
    text.push_back(' ');
    // One more space is refused by size alone, since the text is still valid JSON; the limit
    // counts bytes, not characters.
    EXPECT_EQ(thrownMessage([&] { quil::decodePreset(text, currentLayers()); }), "Preset is too large.");
}

// One edit of the written preset and the message it must give.
struct Refusal {
    const char* why;
    std::function<void(Json&)> edit;
    const char* message;
};

TEST(Preset, EveryRefusalHasItsMessage) {
    // Returns an edit that sets one member of one layer to a given value.
    const auto layer = [](int i, const char* key, Json v) {
        return [=](Json& d) { d["layers"][i][key] = v; };
    };
    // Returns an edit that removes one member of one layer.
    const auto drop = [](int i, const char* key) { return [=](Json& d) { d["layers"][i].erase(key); }; };
    // One unit past the 4096-unit limit for names and paths.
    const std::string long4097(4097, 'n');
    // Messages by kind: wrong structure or layer count gives "Unsupported preset.", a layer that
    // is not an object "Invalid layer preset.", a wrong type or a missing required member "Invalid
    // preset value.", a bad number "Preset value out of range.", and a bad name or path "Invalid
    // preset path/name.". An optional member that is present must still have a valid type.
    const Refusal cases[] = {
        {"version 2", [](Json& d) { d["version"] = 2; }, "Unsupported preset."},
        {"version missing", [](Json& d) { d.erase("version"); }, "Unsupported preset."},
        {"version as text", [](Json& d) { d["version"] = "1"; }, "Unsupported preset."},
        {"top level is an array", [](Json& d) { d = Json::array({d}); }, "Unsupported preset."},
        {"layers missing", [](Json& d) { d.erase("layers"); }, "Unsupported preset."},
        {"layers an object", [](Json& d) { d["layers"] = Json::object({{"0", d["layers"][0]}}); },
         "Unsupported preset."},
        {"two layers", [](Json& d) { d["layers"].erase(2); }, "Unsupported preset."},
        {"four layers", [](Json& d) { d["layers"].push_back(d["layers"][0]); }, "Unsupported preset."},
        {"a layer that is a number", [](Json& d) { d["layers"][1] = 5; }, "Invalid layer preset."},
        {"a layer that is an array", [](Json& d) { d["layers"][0] = Json::array(); }, "Invalid layer preset."},
        {"opacity missing", drop(0, "opacity"), "Invalid preset value."},
        {"blendMode as text", layer(1, "blendMode", "0"), "Invalid preset value."},
        {"optional clarity present as null", layer(0, "clarity", nullptr), "Invalid preset value."},
        {"optional loop present as an array", layer(0, "loop", Json::array({1})), "Invalid preset value."},
        {"enabled as text", layer(2, "enabled", "true"), "Invalid preset value."},
        {"scale 0.01", layer(0, "scale", 0.01), "Preset value out of range."},
        {"asset 61", layer(0, "asset", 61), "Preset value out of range."},
        {"asset -1", layer(0, "asset", -1), "Preset value out of range."},
        {"asset far beyond an int", layer(0, "asset", 1e10), "Preset value out of range."},
        {"blurStyle 4.5", layer(0, "blurStyle", 4.5), "Preset value out of range."},
        {"near 8.5", layer(1, "near", 8.5), "Preset value out of range."},
        {"glass 10", layer(1, "glass", 10), "Preset value out of range."},
        {"rotation past a turn", layer(1, "rotation", 360.0001), "Preset value out of range."},
        {"refraction past one twelfth", layer(2, "refraction", 0.0834), "Preset value out of range."},
        {"videoStart past a million frames", layer(2, "videoStart", 1000001), "Preset value out of range."},
        {"negative videoOffset", layer(2, "videoOffset", -1), "Preset value out of range."},
        {"blendMode 6", layer(0, "blendMode", 6), "Preset value out of range."},
        {"name of 4097 UTF-16 units", layer(0, "name", long4097), "Invalid preset path/name."},
        {"file missing", drop(1, "file"), "Invalid preset path/name."},
        {"file as a number", layer(2, "file", 3), "Invalid preset path/name."},
        {"members are read in order: asset before opacity",
         [](Json& d) {
             d["layers"][0].erase("opacity");
             // Opacity is missing and asset out of range; the range error wins, so asset is
             // checked before opacity.
             d["layers"][0]["asset"] = 61;
         },
         "Preset value out of range."},
        {"layers are read in order: layer 2 before layer 3",
         [](Json& d) {
             // Layer 2 has a bad name and layer 3 a bad scale; the name error wins, so layers are
             // checked in order.
             d["layers"][1]["name"] = 1;
             d["layers"][2]["scale"] = 9;
         },
         "Invalid preset path/name."},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.why);
        // Each edit starts from a fresh copy of the written preset.
        Json doc = presetJson();
        c.edit(doc);
        EXPECT_EQ(thrownMessage([&] { quil::decodePreset(doc.dump(), currentLayers()); }), c.message);
    }
}

TEST(Preset, TextThatIsNotAPresetObject) {
    struct Case {
        const char* why;
        std::string text;
    };
    // Each text either fails to parse or is not an object; all give the structure message,
    // including 1e400, which overflows a double.
    const Case cases[] = {
        {"empty", ""},
        {"broken JSON", presetText().substr(0, 100)},
        {"trailing garbage", presetText() + "x"},
        {"a number too large for a double does not parse", "{\"version\":1e400,\"layers\":[]}"},
        {"a string", "\"preset\""},
        {"not UTF-8", "{\"version\":1,\"layers\":[\"\xff\"]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(thrownMessage([&] { quil::decodePreset(c.text, currentLayers()); }), "Unsupported preset.");
    }
}

TEST(Preset, AcceptedValuesDefaultsAndTruncation) {
    struct Case {
        const char* why;
        std::function<void(Json&)> edit;
        std::function<void(const quil::SceneLayer&)> check;
    };
    const std::string emoji = "\xF0\x9F\x8E\x9E";  // one character, two UTF-16 units
    std::string name4096;
    // 2048 emoji make 4096 UTF-16 units and 8192 bytes, exactly at the name limit.
    for (int i = 0; i < 2048; ++i) name4096 += emoji;
    // The cases show that fractional integers truncate toward zero (-0.5 gives 0), that booleans
    // and numbers stand in for each other (true is kind 1, nonzero is on), and what each optional
    // member defaults to.
    const Case cases[] = {
        {"scale at its minimum", [](Json& d) { d["layers"][0]["scale"] = 0.02; },
         [](auto& l) { EXPECT_EQ(l.placement.size, 0.02); }},
        {"near at its maximum", [](Json& d) { d["layers"][0]["near"] = 8; },
         [](auto& l) { EXPECT_EQ(l.placement.parallax, 8); }},
        {"refraction of exactly one twelfth", [](Json& d) { d["layers"][0]["refraction"] = 0.08333333333333333; },
         [](auto& l) { EXPECT_EQ(l.refraction, 1.0 / 12.0); }},
        {"asset 60.7 truncates to 60", [](Json& d) { d["layers"][0]["asset"] = 60.7; },
         [](auto& l) { EXPECT_EQ(l.asset, 60); }},
        {"blendMode 5.9 truncates to 5", [](Json& d) { d["layers"][0]["blendMode"] = 5.9; },
         [](auto& l) { EXPECT_EQ(l.placement.blendMode, 5); }},
        {"asset -0.5 truncates to 0", [](Json& d) { d["layers"][0]["asset"] = -0.5; },
         [](auto& l) { EXPECT_EQ(l.asset, 0); }},
        {"glass 9.99 truncates to 9", [](Json& d) { d["layers"][0]["glass"] = 9.99; },
         [](auto& l) { EXPECT_EQ(l.glass, 9); }},
        {"glass 0.9 truncates to no glass", [](Json& d) { d["layers"][0]["glass"] = 0.9; },
         [](auto& l) { EXPECT_EQ(l.glass, 0); }},
        {"glass true is kind 1", [](Json& d) { d["layers"][0]["glass"] = true; },
         [](auto& l) { EXPECT_EQ(l.glass, 1); }},
        {"enabled 0.5 is on", [](Json& d) { d["layers"][0]["enabled"] = 0.5; },
         [](auto& l) { EXPECT_TRUE(l.enabled); }},
        {"flipH 0 is off", [](Json& d) { d["layers"][0]["flipH"] = 0; },
         [](auto& l) { EXPECT_FALSE(l.placement.flipH); }},
        {"opacity false is 0", [](Json& d) { d["layers"][0]["opacity"] = false; },
         [](auto& l) { EXPECT_EQ(l.placement.opacity, 0); }},
        {"exponent notation", [](Json& d) { d["layers"][0]["x"] = Json::parse("-1.5e0"); },
         [](auto& l) { EXPECT_EQ(l.placement.x, -1.5); }},
        {"clarity missing is 80", [](Json& d) { d["layers"][0].erase("clarity"); },
         [](auto& l) { EXPECT_EQ(l.clarity, 80); }},
        {"loop missing is on", [](Json& d) { d["layers"][0]["loop"] = false, d["layers"][0].erase("loop"); },
         [](auto& l) { EXPECT_TRUE(l.loop); }},
        {"depthZoom missing is off", [](Json& d) { d["layers"][0].erase("depthZoom"); },
         [](auto& l) { EXPECT_FALSE(l.placement.depthZoom); }},
        {"blendMode missing is Normal", [](Json& d) { d["layers"][0].erase("blendMode"); },
         [](auto& l) { EXPECT_EQ(l.placement.blendMode, 0); }},
        {"video timing missing is 0",
         [](Json& d) {
             d["layers"][0].erase("videoStart");
             d["layers"][0].erase("videoOffset");
         },
         [](auto& l) {
             EXPECT_EQ(l.videoStart, 0);
             EXPECT_EQ(l.videoOffset, 0);
         }},
        {"name of 4096 UTF-16 units (2048 emoji, 8192 bytes)",
         [&](Json& d) { d["layers"][0]["name"] = name4096; }, [&](auto& l) { EXPECT_EQ(l.name, name4096); }},
        {"file of 4096 ASCII units", [](Json& d) { d["layers"][0]["file"] = "/" + std::string(4095, 'f'); },
         [](auto& l) { EXPECT_EQ(l.file.size(), 4096u); }},
        {"version 1.0", [](Json& d) { d["version"] = 1.0; }, [](auto& l) { EXPECT_EQ(l.asset, 40); }},
        {"unknown members are ignored", [](Json& d) { d["extra"] = 1, d["layers"][0]["later"] = "x"; },
         [](auto& l) { EXPECT_EQ(l.asset, 40); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Json doc = presetJson();
        c.edit(doc);
        // Default layers, filled only if decoding returns normally.
        quil::SceneLayers read;
        // kNoError is what thrownMessage yields when nothing was thrown.
        ASSERT_EQ(thrownMessage([&] { read = quil::decodePreset(doc.dump(), currentLayers()); }), kNoError);
        c.check(read[0]);
    }
}

TEST(Preset, AnErrorInTheThirdLayerLeavesTheCallersLayersAsTheyWere) {
    Json doc = presetJson();
    doc["layers"][2]["dispersion"] = 0.9;  // the 25th member of the last layer
    quil::SceneLayers layers = currentLayers();
    const quil::SceneLayers before = layers;
    // The assignment runs only if decoding returns, so a throw leaves the layers as they were.
    const auto apply = [&] { layers = quil::decodePreset(doc.dump(), layers); };
    EXPECT_EQ(thrownMessage(apply), "Preset value out of range.");
    for (int i = 0; i < 3; ++i) {
        expectStoredEqual(layers[i], before[i]);
        // mediaChanged stays false and the same picture pointers remain, showing that no partly
        // decoded layer got through.
        EXPECT_FALSE(layers[i].mediaChanged);
        EXPECT_EQ(layers[i].image, before[i].image);
        EXPECT_EQ(layers[i].unblurred, before[i].unblurred);
    }
}

}  // namespace
