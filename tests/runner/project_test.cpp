/*
 * Tests turning `--set` text into parameter values and reading and writing project JSON, mostly on
 * hosts running the probe bundle. parseEdit splits the text, editValue converts it for one
 * parameter, and applyEdit applies it. projectText writes a project, applyProjectText and
 * loadProject read one, and saveProject writes one to disk. The tests check exact refusal
 * messages, that a refused project changes no value, the order of keys, and that a rewrite keeps
 * JSON members the instance does not own. One round trip runs on the product's own bundle when the
 * build defines it.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ofx/ofx.h"
#include "runner/cli/project.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"
#include "kit/thrown_message.h"
#include "kit/file_bytes.h"

// Parameter edits from text (`--set`) and project files, on the probe plug-in
// (a double "gain" 0..10, an integer "count", a boolean "loop", a choice "mode"
// a/b/c, a string "result", push buttons) and on the product's own bundle.
namespace {

using quil::test::thrownMessage;
using namespace quil::runner;
using quil::test::ScratchDir;

// Each call starts a separate host, so a test can compare two instances or rely on fresh defaults;
// later tests rely on gain being 1.
std::unique_ptr<Host> probe() {
    auto host = std::make_unique<Host>();
    host->start(bundleBinary(QUIL_PROBE_BUNDLE));
    return host;
}

// A project whose "notes" member holds arrays nested `levels` deep, so the
// whole file nests levels + 1.
std::string nestedNotes(int levels) {
    // For example, nestedNotes(2) gives {"params": {"gain": 2}, "notes": [[]]}. So 64 array levels
    // make 65 in all, which is refused, and 63 make 64, which loads.
    return "{\"params\": {\"gain\": 2}, \"notes\": " + std::string(std::size_t(levels), '[') +
           std::string(std::size_t(levels), ']') + "}";
}

TEST(ParamEdits, ValuesFromText) {
    const auto host = probe();
    struct Case {
        const char* why;
        const char* name;
        const char* text;
        // EXPECT_EQ compares kinds as well as values: choices, booleans and whole numbers come
        // back as int, gain as double, and result as std::string.
        Value want;
    };
    const Case cases[] = {
        {"a number", "gain", "2.5", 2.5},
        {"exponent form", "gain", "1e-1", 0.1},
        {"the range's ends are inside", "gain", "10", 10.0},
        {"a choice by its label", "mode", "b", 1},
        {"a choice by its index", "mode", "2", 2},
        {"a label ignoring case", "mode", "C", 2},
        {"boolean words", "loop", "on", 1},
        {"boolean digits", "loop", "0", 0},
        {"a whole number", "count", "-3", 1 * -3},
        {"text keeps its '=' and spaces", "result", "a = b", std::string("a = b")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // editValue is given the host because the refusals below depend on each parameter's kind,
        // range and options.
        EXPECT_EQ(editValue(*host, c.name, c.text), c.want);
    }
}

TEST(ParamEdits, RefusalsSayWhatIsWrong) {
    const auto host = probe();
    struct Case {
        const char* name;
        const char* text;
        const char* message;
    };
    // Each message is compared whole. A comma decimal, "nan" and empty text are refused as not
    // numbers. 10.5 is past gain's 0..10 range. Choice index 3 lies past options 0..2. Push
    // buttons and groups take no value at all.
    const Case cases[] = {
        {"nope", "1", "Unknown parameter \"nope\"."},
        {"gain", "abc", "gain takes a number, not \"abc\"."},
        {"gain", "1,5", "gain takes a number, not \"1,5\"."},
        {"gain", "nan", "gain takes a number, not \"nan\"."},
        {"gain", "", "gain takes a number, not \"\"."},
        {"gain", "10.5", "gain 10.5 is outside its range 0 to 10."},
        {"count", "1.5", "count takes a whole number, not \"1.5\"."},
        {"mode", "z", "mode has no option \"z\" (options: 0 \"a\", 1 \"b\", 2 \"c\")."},
        {"mode", "3", "mode has no option \"3\" (options: 0 \"a\", 1 \"b\", 2 \"c\")."},
        {"loop", "maybe", "loop takes on or off (1, 0, true, false, yes, no), not \"maybe\"."},
        {"fail", "1", "fail is a push button and holds no value."},
        {"more", "1", "more is a group and holds no value."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.text);
        EXPECT_EQ(thrownMessage([&] { editValue(*host, c.name, c.text); }), c.message);
    }
    // parseEdit needs an '=' with a non-empty name before it.
    EXPECT_EQ(thrownMessage([] { parseEdit("gain"); }), "--set takes name=value, not \"gain\".");
    EXPECT_EQ(thrownMessage([] { parseEdit("=2"); }), "--set takes name=value, not \"=2\".");
    // Only the first '=' splits the edit, so the value keeps any later '=' signs.
    EXPECT_EQ(parseEdit("result=x=y").value, "x=y");
}

TEST(ParamEdits, NumbersReadTheSameUnderACommaLocale) {
    // de_DE.UTF-8 writes decimals with a comma, so this checks that "0.25" is still read with a
    // point as the separator.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup makes one)";
    const auto host = probe();
    const Value v = editValue(*host, "gain", "0.25");
    // Restores the C locale before asserting, so later tests in the process do not run under the
    // comma locale.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(v, Value(0.25));
}

TEST(ParamEdits, AreUserEditsSoTheEffectReacts) {
    const auto host = probe();
    // Clears the records so actionsNamed sees only the actions caused by this edit.
    host->clearRecords();
    applyEdit(*host, parseEdit("gain=3"));
    EXPECT_EQ(host->number("gain"), 3);
    // The probe answers a user edit of "gain" by counting it.
    EXPECT_EQ(host->integer("count"), 1);
    const auto changed = host->actionsNamed(kOfxActionInstanceChanged);
    ASSERT_EQ(changed.size(), 2u);  // the edit, and the probe's own write of "count"
    EXPECT_EQ(changed[0].name, "gain");
    // The change is reported as a user edit, which is the kind of change the probe answers by
    // writing count.
    EXPECT_EQ(changed[0].reason, kOfxChangeUserEdited);
}

// Two keys on gain and a text holding quotes, a tab, a backslash, non-ASCII, CRLF and JSON-like
// braces must survive a save on one instance and a load on another.
TEST(Project, RoundTripKeepsKeysAndTextExactly) {
    const auto a = probe();
    a->setKey("gain", 0, 1.25);
    a->setKey("gain", 10.5, 0.1);
    a->setValue("mode", 2);
    a->setValue("loop", 1);
    const std::string awkward = "line 1\nline \"2\"\t\\ é ✓ {\"params\": 0}\r\n";
    a->setValue("result", awkward);
    const std::string text = projectText(*a);

    const auto b = probe();
    // applyProjectText returns its warnings; an empty list means no member was ignored.
    EXPECT_TRUE(applyProjectText(*b, text, "p.json").empty());
    EXPECT_EQ(b->text("result"), awkward);
    ASSERT_TRUE(b->param("gain").animated());
    ASSERT_EQ(b->param("gain").keys().size(), 2u);
    EXPECT_EQ(b->param("gain").keys()[1].time, 10.5);
    EXPECT_EQ(b->param("gain").keys()[1].value, Value(0.1));
    EXPECT_EQ(b->integer("mode"), 2);
    // Writing b again must give the same bytes as a, so the output form depends only on the
    // values.
    EXPECT_EQ(projectText(*b), text);
    // The form: parameters in definition order, keys as [time, value].
    EXPECT_NE(text.find("{\n  \"params\": {\n    \"gain\": [\n      [\n        0.0,\n        1.25\n      ],"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("\"fail\""), std::string::npos) << "push buttons hold no value";
}

// QUIL_REAL_BUNDLE is defined only in builds that make the product's bundle; otherwise the test is
// skipped.
TEST(Project, TrackDataOfTheEffectIsKeptByteForByte) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    Host a;
    a.start(bundleBinary(QUIL_REAL_BUNDLE));
    // trackData is a string parameter, so digits such as 0.99999999999999989 and 1e-300 must
    // return as the same characters.
    const std::string track = "QUIL1 24 0 3\n1 0 0 0 1\n0.99999999999999989 1e-300 -0.5 0.25 0.75\n";
    a.setValue("trackData", track);
    a.setKey("layer1X", 0, 0.25);
    a.setKey("layer1X", 48, 0.75);
    a.setValue("layer2BlendMode", 2);
    ScratchDir dir;
    writeFileAtomically(dir / "shot.json", projectText(a));

    Host b;
    b.start(bundleBinary(QUIL_REAL_BUNDLE));
    EXPECT_TRUE(loadProject(b, dir / "shot.json").empty());
    EXPECT_EQ(b.text("trackData"), track);
    // Time 24 lies halfway between keys at times 0 and 48, so the value is 0.5, midway between
    // 0.25 and 0.75.
    EXPECT_EQ(b.number("layer1X", 24.0), 0.5);
    EXPECT_EQ(b.integer("layer2BlendMode"), 2);
    EXPECT_EQ(projectText(b), projectText(a));
    EXPECT_EQ(dir.files(), std::vector<std::string>{"shot.json"}) << "no temporary file left";
#endif
}

// Each case gets a fresh probe, and gain must still be 1 afterwards. Several cases set gain to 2
// before the bad member, which proves the whole file is checked before any value is set.
TEST(Project, BadProjectsAreRefusedBeforeAnythingChanges) {
    struct Case {
        const char* why;
        std::string text;
        const char* message;
    };
    // 18446744073709551615 is 2^64 - 1, which fits no signed 64-bit integer; 2147483648 is 2^31,
    // one past the largest int.
    const Case cases[] = {
        {"not JSON", "{\"params\": {", "Project p.json is not valid JSON: "},
        {"a number beyond a double", "{\"params\": {\"gain\": 1e400}}",
         "Project p.json is not valid JSON: number overflow parsing '1e400'"},
        {"nesting one level too deep", nestedNotes(64),
         "Project p.json nests arrays and objects deeper than 64 levels."},
        {"100,000 unclosed arrays", std::string(100000, '['),
         "Project p.json nests arrays and objects deeper than 64 levels."},
        {"no params", "{\"values\": {}}", "Project p.json has no \"params\" object."},
        {"params not an object", "{\"params\": [1]}", "Project p.json has no \"params\" object."},
        {"a string for a number", "{\"params\": {\"gain\": 2, \"mode\": \"b\"}}", "Project p.json: mode needs a whole number."},
        {"a fraction for a choice", "{\"params\": {\"gain\": 2, \"mode\": 1.5}}", "Project p.json: mode needs a whole number."},
        {"a whole number past 2^63", "{\"params\": {\"gain\": 2, \"count\": 18446744073709551615}}",
         "Project p.json: count needs a whole number."},
        {"a whole number past 2^31", "{\"params\": {\"gain\": 2, \"count\": 2147483648}}",
         "Project p.json: count needs a whole number."},
        {"a number for a string", "{\"params\": {\"gain\": 2, \"result\": 3}}", "Project p.json: result needs a string."},
        {"a key without a value", "{\"params\": {\"gain\": [[0]]}}", "Project p.json: gain needs keyframes as [time, value] pairs."},
        {"an empty key list", "{\"params\": {\"gain\": []}}", "Project p.json: gain needs at least one [time, value] key."},
        {"keys of a string", "{\"params\": {\"gain\": 2, \"result\": [[0, \"x\"]]}}",
         "Project p.json: result needs a string (it does not animate)."},
        {"a value for a push button", "{\"params\": {\"fail\": 1}}",
         "Project p.json: fail needs no value (it is a push button, group or page)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto host = probe();
        const std::string got = thrownMessage([&] { applyProjectText(*host, c.text, "p.json"); });
        // The message is compared as a prefix, since parse errors end with the JSON library's own
        // detail.
        EXPECT_EQ(got.rfind(c.message, 0), 0u) << got;
        EXPECT_EQ(host->number("gain"), 1) << "a refused project changed a value";
    }
    const auto host = probe();
    // An unknown parameter is only a warning: the rest of the file is applied, and gain becomes 4.
    const auto warnings = applyProjectText(*host, "{\"params\": {\"gain\": 4, \"retired\": 1}}", "p.json");
    EXPECT_EQ(warnings, std::vector<std::string>{"Project p.json: unknown parameter \"retired\" ignored."});
    EXPECT_EQ(host->number("gain"), 4);
    EXPECT_TRUE(applyProjectText(*host, nestedNotes(63), "p.json").empty()) << "the deepest nesting allowed";
    // 2147483647 is the largest int and must load.
    applyProjectText(*host, "{\"params\": {\"count\": 2147483647}}", "p.json");
    EXPECT_EQ(host->integer("count"), 2147483647);

    ScratchDir dir;
    // A missing path and a folder are refused with different messages.
    EXPECT_EQ(thrownMessage([&] { loadProject(*host, dir / "none.json"); }),
              "Cannot read project " + (dir / "none.json") + ": no such file.");
    EXPECT_EQ(thrownMessage([&] { loadProject(*host, dir.path.string()); }),
              "Cannot read project " + dir.path.string() + ": not a file.");
    // Refused by its size before it is read (the file is sparse: one byte past
    // the limit costs no disk).
    const std::string huge = dir / "huge.json";
    std::ofstream(huge).close();
    // (16 << 20) + 1 is 16,777,217 bytes, one byte over the 16 MB limit the message names.
    std::filesystem::resize_file(huge, (std::uintmax_t(16) << 20) + 1);
    EXPECT_EQ(thrownMessage([&] { loadProject(*host, huge); }), "Project " + huge + " is larger than 16 MB.");
}

TEST(Project, KeysLoadInAnyOrder) {
    // Descending times, and two times given twice: the keys end up in time
    // order, and of two keys at one time the later in the list counts.
    std::string keys = "[3, 7], [2, 0.5]";
    // This adds times 2000 down to 0 with value t % 10. Time 3 then appears as [3, 7], [3, 3] and
    // [3, 8], so 8 wins. Time 2 appears as [2, 0.5] and [2, 2], so 2 wins. Times 0..2000 plus
    // 1000.5 make 2002 keys.
    for (int t = 2000; t >= 0; --t) keys += ", [" + std::to_string(t) + ", " + std::to_string(t % 10) + "]";
    keys += ", [1000.5, 4], [3, 8]";
    const auto host = probe();
    applyProjectText(*host, "{\"params\": {\"gain\": [" + keys + "]}}", "p.json");
    const std::vector<Key>& got = host->param("gain").keys();
    ASSERT_EQ(got.size(), 2002u);
    for (std::size_t i = 0; i + 1 < got.size(); ++i) ASSERT_LT(got[i].time, got[i + 1].time) << i;
    // Times 0, 1 and 2 fill indices 0 to 2, so index 2 holds time 2.
    EXPECT_EQ(got[2].value, Value(2.0)) << "the later key at time 2";
    EXPECT_EQ(got[3].value, Value(8.0)) << "the last key at time 3";
    // 1000.5 sorts after times 0..1000, which fill indices 0 to 1000.
    EXPECT_EQ(got[1001].time, 1000.5);
    EXPECT_EQ(got[1001].value, Value(4.0));
    EXPECT_EQ(got[2001].time, 2000);
}

TEST(Project, RewritingKeepsWhatTheInstanceDoesNotOwn) {
    // A user's notes, members and parameters of a later version.
    const std::string previous =
        "{\"version\": {\"tool\": 7, \"saved\": [1, 2.5, true, null, {\"b\": 1, \"a\": -2}]},\n"
        " \"params\": {\"zoom\": 1e300, \"gain\": 2, \"future\": [[0, \"x\"]], \"count\": 18446744073709551615},\n"
        " \"notes\": \"shot 12\\ntake 3 \u00e9\"}";
    const auto host = probe();
    // The out-of-range count makes this load throw. `previous` then serves only as the text to
    // rewrite, and the instance's values come from `loadable`.
    ASSERT_THROW(applyProjectText(*host, previous, "p.json"), std::runtime_error) << "count is out of range";
    const std::string loadable = "{\"params\": {\"gain\": 2}}";
    applyProjectText(*host, loadable, "p.json");
    host->setValue("gain", 5);
    const std::string text = projectText(*host, previous, "p.json");

    using Json = nlohmann::json;
    // Members are compared as parsed JSON, so 1e300 and the nested saved list are compared by
    // value, not by their spelling.
    const Json got = Json::parse(text), old = Json::parse(previous);
    EXPECT_EQ(got["notes"], old["notes"]);
    EXPECT_EQ(got["version"], old["version"]);
    EXPECT_EQ(got["params"]["future"], old["params"]["future"]);
    EXPECT_EQ(got["params"]["zoom"], old["params"]["zoom"]);
    EXPECT_EQ(got["params"]["gain"], 5.0);
    EXPECT_EQ(got["params"]["count"], 0) << "the instance's own value replaces the file's";
    // The instance's parameters first, in definition order; then the kept ones.
    EXPECT_EQ(text.rfind("{\n  \"params\": {\n    \"gain\": 5.0,", 0), 0u) << text;
    EXPECT_LT(text.find("\"result\""), text.find("\"future\"")) << text;
    EXPECT_LT(text.find("\"zoom\""), text.find("\"notes\"")) << text;
    // Rewriting the rewritten text must return it unchanged.
    EXPECT_EQ(projectText(*host, text, "p.json"), text) << "a second rewrite changes nothing";

    // On disk: an existing project is rewritten keeping those members, a new
    // one holds the parameters only, and a file that is not a project is left
    // as it was, with nothing written beside it.
    ScratchDir dir;
    // shot.json starts as a full project with foreign members, and broken.json as text that is not
    // valid JSON.
    std::ofstream(dir / "shot.json") << previous;
    std::ofstream(dir / "broken.json") << "{\"notes\": ";
    saveProject(*host, dir / "shot.json");
    EXPECT_EQ(quil::test::readText(dir / "shot.json"), text);
    saveProject(*host, dir / "new.json");
    EXPECT_EQ(quil::test::readText(dir / "new.json"), projectText(*host));
    const std::string got2 = thrownMessage([&] { saveProject(*host, dir / "broken.json"); });
    EXPECT_EQ(got2.rfind("Project " + (dir / "broken.json") + " is not valid JSON: ", 0), 0u) << got2;
    EXPECT_EQ(quil::test::readText(dir / "broken.json"), "{\"notes\": ");
    // Only these three names remain, so neither the rewrites nor the refused save left another
    // file in the folder.
    EXPECT_EQ(dir.files(), (std::vector<std::string>{"broken.json", "new.json", "shot.json"}));
}

}  // namespace
