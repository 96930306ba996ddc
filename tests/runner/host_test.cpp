/*
 * Drives the OpenFX host with the probe plug-in and checks what the host records: the actions it
 * sends and their statuses, host errors, messages, undo groups, value and property writes,
 * progress events and the rendered output image. Each test starts its own host through started(),
 * mostly with HostOptions that switch suites off, make reads fail, change image layouts or imitate
 * behaviours of real hosts. The probe reacts to parameter edits and button presses, so tests poke
 * it through press, userEdit and setValue, then compare recorded sequences. Loading is counted per
 * binary: it closes only when the last host using it is gone.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "ofx/ofx.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"

// The host driven by the probe plug-in (probe/probe.cpp describes what each of
// its parameters and buttons makes it do).
namespace {

using namespace quil::runner;

// The probe's binary inside its bundle, as bundleBinary resolves it; isLoaded checks this exact
// path.
std::filesystem::path probe() { return bundleBinary(QUIL_PROBE_BUNDLE); }

// start() runs the whole start-up sequence that StartsUpInTheStandardOrder expects, and throws
// when the plug-in refuses a step, as RefusalsFailTheRightAction shows.
std::unique_ptr<Host> started(HostOptions options = {}) {
    auto host = std::make_unique<Host>(std::move(options));
    host->start(probe());
    return host;
}

// Substring match over every recorded host error; returns on the first hit.
bool hasErrorWith(const Host& host, const std::string& part) {
    for (const std::string& e : host.hostErrors())
        if (e.find(part) != std::string::npos) return true;
    return false;
}

// One line per recorded action: a '>' for each level of nesting, the action, then the parameter
// name and change reason when set, then "= status". A plug-in write of count nested in a user edit
// becomes ">OfxActionInstanceChanged count OfxChangePluginEdited = 0".
std::vector<std::string> sequence(const Host& host) {
    std::vector<std::string> out;
    for (const ActionRecord& a : host.actions())
        out.push_back(std::string(a.depth, '>') + a.action + (a.name.empty() ? "" : " " + a.name) +
                      (a.reason.empty() ? "" : " " + a.reason) + " = " + std::to_string(a.status));
    return out;
}

// Whether the process has `binary` loaded now.
bool isLoaded(const std::filesystem::path& binary) {
    // RTLD_NOLOAD gives a handle only when the binary is already loaded and never loads it; the
    // dlclose drops the reference this check took so the check itself cannot keep the binary open.
    void* handle = dlopen(binary.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Two hosts share one loaded binary: releasing the first must not close it while the second still
// runs the plug-in.
TEST(Host, TheBinaryClosesOnceItsLastHostIsDone) {
    ASSERT_FALSE(isLoaded(probe()));
    auto first = started();
    auto second = started();
    EXPECT_TRUE(isLoaded(probe()));
    first.reset();
    EXPECT_TRUE(isLoaded(probe())) << "the second host still runs it";
    EXPECT_EQ(second->press("progress"), kOfxStatOK);
    second.reset();
    EXPECT_FALSE(isLoaded(probe()));

    // Loaded again from scratch, it works as before.
    auto again = started();
    EXPECT_EQ(again->userEdit("gain", 2.0), kOfxStatOK);
    EXPECT_EQ(again->integer("count"), 1);
}

TEST(Host, OpeningAnotherBinaryEndsThePluginOfTheFirst) {
    quil::test::ScratchDir dir;
    // A copy at another path is a different binary to dlopen, so opening it must end the plug-in
    // started from the original.
    const std::filesystem::path copy = dir.path / "Probe.ofx";
    std::filesystem::copy_file(probe(), copy);
    auto host = started();
    host->clearRecords();
    host->open(copy);
    // The old instance is destroyed before the old plug-in is unloaded, and nothing else is sent,
    // so the cleared records hold exactly these two.
    EXPECT_EQ(sequence(*host), (std::vector<std::string>{"OfxActionDestroyInstance = 0", "OfxActionUnload = 0"}));
    EXPECT_FALSE(isLoaded(probe()));
    EXPECT_TRUE(isLoaded(copy));
    host->clearRecords();
    host->open(copy);  // the same binary again: nothing ends
    EXPECT_TRUE(host->actions().empty());
}

// start() sends load, describe, describe in context, instance creation and clip preferences, in
// that order, each with the status shown.
TEST(Host, StartsUpInTheStandardOrder) {
    auto host = started();
    EXPECT_EQ(sequence(*host), (std::vector<std::string>{
                                   "OfxActionLoad = 0",
                                   "OfxActionDescribe = 0",
                                   "OfxImageEffectActionDescribeInContext = 0",
                                   "OfxActionCreateInstance = 0",
                                   "OfxImageEffectActionGetClipPreferences = 14",
                               }));
    // Plug-in level actions target "plugin" and the rest target "instance": entry 0 is the load,
    // entry 3 the instance creation.
    EXPECT_EQ(host->actions()[0].target, "plugin");
    EXPECT_EQ(host->actions()[3].target, "instance");
    EXPECT_EQ(host->descriptor().stringAt(kOfxPropLabel), "Probe");
    EXPECT_EQ(host->clipNames(), (std::vector<std::string>{"Source", "Output"}));
    EXPECT_EQ(host->paramNames().front(), "gain");
    EXPECT_EQ(host->number("gain"), 1);  // the described default
    EXPECT_EQ(host->param("count").props().stringAt(kOfxParamPropParent), "more");
    EXPECT_EQ(host->instanceProperties().stringAt(kOfxImageEffectPropContext), kOfxImageEffectContextFilter);
    EXPECT_TRUE(host->hostErrors().empty());

    // With the instance destroyed, edits throw because there is nothing to edit, while unloading
    // the plug-in still succeeds.
    EXPECT_EQ(host->destroyInstance(), kOfxStatOK);
    EXPECT_FALSE(host->hasInstance());
    EXPECT_THROW(host->userEdit("gain", 2.0), std::runtime_error);
    EXPECT_EQ(host->unload(), kOfxStatOK);
}

// A user edit of gain makes the probe write count; the host announces that write by re-entering
// InstanceChanged one level deeper as a plug-in edit, all inside one Begin/End pair.
TEST(Host, PluginWritesReenterThePluginAsPluginEdits) {
    auto host = started();
    host->clearRecords();
    EXPECT_EQ(host->userEdit("gain", 2.0), kOfxStatOK);
    EXPECT_EQ(sequence(*host), (std::vector<std::string>{
                                   "OfxActionBeginInstanceChanged OfxChangeUserEdited = 14",
                                   "OfxActionInstanceChanged gain OfxChangeUserEdited = 0",
                                   ">OfxActionInstanceChanged count OfxChangePluginEdited = 0",
                                   "OfxActionEndInstanceChanged OfxChangeUserEdited = 14",
                               }));
    EXPECT_EQ(host->integer("count"), 1);
    // The probe's write happens inside its own undo group, which must be closed by the end and
    // hold only count; the one value write records that group's name.
    ASSERT_EQ(host->undoGroups().size(), 1u);
    EXPECT_EQ(host->undoGroups()[0].name, "Bump count");
    EXPECT_EQ(host->undoGroups()[0].params, (std::vector<std::string>{"count"}));
    EXPECT_FALSE(host->undoGroups()[0].open);
    ASSERT_EQ(host->valueWrites().size(), 1u);
    EXPECT_EQ(host->valueWrites()[0].group, "Bump count");
}

// With loop set, each announced write of count triggers another, so only the host's nesting cut
// ends it; the bounds on count just bracket where the cut may fall.
TEST(Host, RunawayReentryIsCutAndReported) {
    auto host = started();
    host->setValue("loop", 1);  // every plug-in edit of "count" writes "count" again
    EXPECT_EQ(host->userEdit("gain", 2.0), kOfxStatOK);
    EXPECT_TRUE(hasErrorWith(*host, "nested"));
    EXPECT_GT(host->integer("count"), 1);
    EXPECT_LT(host->integer("count"), 20);
}

// Keys 1.0 at 0 and 3.0 at 10 give 2 at time 5 by interpolating between them. Only the animated
// gain is announced, with the time reason, and count stays 0 since a time change is not a user
// edit.
TEST(Host, TimeChangesAnnounceAnimatedParameters) {
    auto host = started();
    host->setKey("gain", 0, 1.0);
    host->setKey("gain", 10, 3.0);
    host->clearRecords();
    EXPECT_EQ(host->setTime(5), kOfxStatOK);
    EXPECT_EQ(host->time(), 5);
    EXPECT_EQ(host->number("gain"), 2);
    const auto changes = host->actionsNamed(kOfxActionInstanceChanged);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, "gain");
    EXPECT_EQ(changes[0].reason, kOfxChangeTime);
    EXPECT_EQ(changes[0].time, 5);
    EXPECT_EQ(host->integer("count"), 0);  // only user edits bump it
}

// A failing press leaves a persistent error that survives unrelated edits until the clear button;
// the message log then holds exactly the set and the clear, in that order.
TEST(Host, PersistentMessagesStayUntilCleared) {
    auto host = started();
    EXPECT_EQ(host->press("fail"), kOfxStatFailed);
    ASSERT_TRUE(host->persistentMessage());
    EXPECT_EQ(host->persistentMessage()->type, kOfxMessageError);
    EXPECT_EQ(host->persistentMessage()->id, "probe.error");
    EXPECT_EQ(host->persistentMessage()->text, "Probe failed.");
    EXPECT_EQ(host->userEdit("mode", 2), kOfxStatOK);  // an unrelated edit keeps it
    EXPECT_TRUE(host->persistentMessage());
    EXPECT_EQ(host->press("clear"), kOfxStatOK);
    EXPECT_FALSE(host->persistentMessage());
    ASSERT_EQ(host->messages().size(), 2u);
    EXPECT_EQ(host->messages()[0].kind, MessageKind::Persistent);
    EXPECT_TRUE(host->messages()[0].onInstance);
    EXPECT_EQ(host->messages()[1].kind, MessageKind::ClearPersistent);
}

// Each case changes HostOptions, starts a fresh host, presses one probe button and compares the
// returned status with the text the probe leaves in its result parameter; no case may leave a
// persistent message or a host error.
TEST(Host, ButtonsReachTheOptionalSuites) {
    struct Case {
        const char* why;
        std::function<void(HostOptions&)> setUp;
        const char* button;
        Status wantStatus;
        const char* wantResult;
    };
    const Case cases[] = {
        {"progress runs to the end", [](HostOptions&) {}, "progress", kOfxStatOK, "done"},
        {"progress answers no after one update", [](HostOptions& o) { o.progressCancelAfter = 1; }, "progress",
         kOfxStatOK, "cancelled"},
        {"no progress suite", [](HostOptions& o) { o.progressSuite = false; }, "progress",
         kOfxStatErrMissingHostFeature, ""},
        {"another frame with temporal access", [](HostOptions&) {}, "fetch", kOfxStatOK, "fetched"},
        {"another frame without temporal access", [](HostOptions& o) { o.temporalClipAccess = false; }, "fetch",
         kOfxStatOK, "refused"},
        {"a frame the host cannot supply", [](HostOptions& o) {
             // A source callback that throws must reach the plug-in as a refused fetch, not as a
             // failed press.
             o.sourceFrames = [](double, HostImage&) { throw std::runtime_error("gone"); };
         }, "fetch", kOfxStatOK, "refused"},
        {"time-line bounds", [](HostOptions& o) { o.timelineFirst = 5, o.timelineLast = 240; }, "bounds", kOfxStatOK,
         "5 240"},
        {"no time-line suite", [](HostOptions& o) { o.timelineSuite = false; }, "bounds", kOfxStatFailed, ""},
        {"question answered yes", [](HostOptions&) {}, "question", kOfxStatOK, "yes"},
        {"question answered no", [](HostOptions& o) { o.questionReply = kOfxStatReplyNo; }, "question", kOfxStatOK,
         "no"},
        {"four host threads under a host mutex", [](HostOptions&) {}, "threads", kOfxStatOK, "4"},
        {"memory suite", [](HostOptions&) {}, "memory", kOfxStatOK, "ok"},
        {"no message suite 2: nothing persists", [](HostOptions& o) { o.messageSuiteV2 = false; }, "fail",
         kOfxStatFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostOptions o;
        c.setUp(o);
        auto host = started(o);
        // Emptied so that result holds only what the button wrote, or stays empty when the suite
        // is missing.
        host->setValue("result", std::string());  // creation left a note there
        EXPECT_EQ(host->press(c.button), c.wantStatus);
        EXPECT_EQ(host->text("result"), c.wantResult);
        EXPECT_FALSE(host->persistentMessage());
        // The streamed front() runs only when the check fails, that is when the list is not empty.
        EXPECT_TRUE(host->hostErrors().empty()) << host->hostErrors().front();
    }
}

// The progress button reports a start labelled "Probing", updates at 0.5 and 1.0, then an end:
// four events in all.
TEST(Host, ProgressEventsAreRecorded) {
    auto host = started();
    host->press("progress");
    const auto& p = host->progress();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].kind, ProgressEvent::Start);
    EXPECT_EQ(p[0].label, "Probing");
    EXPECT_EQ(p[1].fraction, 0.5);
    EXPECT_EQ(p[2].fraction, 1.0);
    EXPECT_EQ(p[3].kind, ProgressEvent::End);
}

// Misuse is recorded as a host error while the press itself still returns OK; the records are
// cleared between the two so each error is found on its own.
TEST(Host, MisuseIsRecorded) {
    auto host = started();
    EXPECT_EQ(host->press("leak"), kOfxStatOK);
    EXPECT_TRUE(hasErrorWith(*host, "image of clip Source fetched in OfxActionInstanceChanged and not released"));
    host->clearRecords();
    EXPECT_EQ(host->press("unbalanced"), kOfxStatOK);
    EXPECT_TRUE(hasErrorWith(*host, "paramEditEnd without paramEditBegin"));
}

// Each block builds a host by hand so the failing step can be checked in isolation: without the
// property suite load fails for the missing feature, and refusing the definition of mode fails
// describe in context and makes start() throw.
TEST(Host, RefusalsFailTheRightAction) {
    {
        HostOptions o;
        o.propertySuite = false;
        Host host(o);
        host.open(probe());
        EXPECT_EQ(host.load(), kOfxStatErrMissingHostFeature);
    }
    {
        HostOptions o;
        o.refuseDefinitions = {"mode"};
        Host host(o);
        host.open(probe());
        ASSERT_EQ(host.load(), kOfxStatOK);
        ASSERT_EQ(host.describe(), kOfxStatOK);
        EXPECT_EQ(host.describeInContext(), kOfxStatFailed);
        EXPECT_THROW(host.start(probe()), std::runtime_error);
    }
    {
        // A missing handle for loop fails instance creation: start() throws, the last action
        // recorded is that failed creation, and the properties of the refused instance can still
        // be read.
        HostOptions o;
        o.missingHandles = {"loop"};
        Host host(o);
        EXPECT_THROW(host.start(probe()), std::runtime_error);
        EXPECT_FALSE(host.hasInstance());
        EXPECT_EQ(host.actions().back().action, kOfxActionCreateInstance);
        EXPECT_EQ(host.actions().back().status, kOfxStatFailed);
        EXPECT_NO_THROW(host.instanceProperties());  // the refused instance stays readable
    }
}

// The parameter suite is fetched from the raw OfxHost, as a plug-in would do, so these reads see
// exactly what the plug-in sees. nullStrings makes result read as a null string and failingReads
// makes count reads fail.
TEST(Host, ParameterReadsAsThePluginSeesThem) {
    HostOptions o;
    o.nullStrings = {"result"};
    o.failingReads = {"count"};
    auto host = started(o);
    OfxHost* h = host->ofxHost();
    auto* effect = static_cast<const OfxImageEffectSuiteV1*>(h->fetchSuite(h->host, kOfxImageEffectSuite, 1));
    auto* params = static_cast<const OfxParameterSuiteV1*>(h->fetchSuite(h->host, kOfxParameterSuite, 1));
    OfxParamSetHandle set = nullptr;
    ASSERT_EQ(effect->getParamSet(host->instanceHandle(), &set), kOfxStatOK);
    OfxParamHandle result = nullptr, count = nullptr, gain = nullptr;
    ASSERT_EQ(params->paramGetHandle(set, "result", &result, nullptr), kOfxStatOK);
    ASSERT_EQ(params->paramGetHandle(set, "count", &count, nullptr), kOfxStatOK);
    ASSERT_EQ(params->paramGetHandle(set, "gain", &gain, nullptr), kOfxStatOK);
    OfxParamHandle none = nullptr;
    EXPECT_EQ(params->paramGetHandle(set, "nope", &none, nullptr), kOfxStatErrUnknown);

    // Starts non-null so the test proves the host wrote a null pointer rather than leaving the
    // value as it was.
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(params->paramGetValue(result, &text), kOfxStatOK);
    EXPECT_EQ(text, nullptr);
    int n = 0;
    EXPECT_EQ(params->paramGetValue(count, &n), kOfxStatFailed);

    host->setKey("gain", 0, 0.0);
    host->setKey("gain", 10, 5.0);
    double v = 0;
    // Keys 0.0 at 0 and 5.0 at 10 interpolate to 2 at time 4.
    EXPECT_EQ(params->paramGetValueAtTime(gain, 4.0, &v), kOfxStatOK);
    EXPECT_EQ(v, 2);
    unsigned keys = 0;
    EXPECT_EQ(params->paramGetNumKeys(gain, &keys), kOfxStatOK);
    EXPECT_EQ(keys, 2u);
    int index = -1;
    // Searching backwards from 4.0 finds the key at 0, index 0; searching forwards from 10.0 finds
    // nothing past the last key and fails, and with two keys index 2 is out of range.
    EXPECT_EQ(params->paramGetKeyIndex(gain, 4.0, -1, &index), kOfxStatOK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(params->paramGetKeyIndex(gain, 10.0, 1, &index), kOfxStatFailed);
    OfxTime t = 0;
    EXPECT_EQ(params->paramGetKeyTime(gain, 2, &t), kOfxStatErrBadIndex);
}

// A render request at time, with a render window only when one is given.
RenderRequest frame(double time, std::optional<OfxRectI> window = {}) {
    RenderRequest r;
    r.time = time;
    r.window = window;
    return r;
}

// Source pixel (x, y) at time t holds (x, y, t, 1); the probe writes gain x that.
void coordinates(double t, HostImage& img) {
    // Fills every pixel inside the image bounds, which may start at negative x, so output values
    // reveal which source pixel and time the plug-in read.
    for (int y = img.bounds().y1; y < img.bounds().y2; ++y)
        for (int x = img.bounds().x1; x < img.bounds().x2; ++x) {
            float* p = img.pixel(x, y);
            p[0] = float(x), p[1] = float(y), p[2] = float(t), p[3] = 1;
        }
}

// Row order is flipped by negative row bytes and rows may carry padding, in source and output
// apart; with bounds starting at x = -3 the host must still address every pixel correctly for the
// probe's output to match.
TEST(Host, ImagesOfEitherRowOrderReachThePluginIntact) {
    struct Case {
        const char* why;
        bool srcNegative;
        int srcPadding;
        bool dstNegative;
        int dstPadding;
    };
    const Case cases[] = {
        {"both bottom-up and packed", false, 0, false, 0},
        {"top-down source", true, 0, false, 0},
        {"padded rows both ways", false, 32, true, 16},
        {"top-down padded output", true, 0, true, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostOptions o;
        o.source.bounds = o.output.bounds = OfxRectI{-3, 2, 9, 8};  // bounds need not start at 0
        o.source.negativeRowBytes = c.srcNegative;
        o.source.rowPaddingBytes = c.srcPadding;
        o.output.negativeRowBytes = c.dstNegative;
        o.output.rowPaddingBytes = c.dstPadding;
        o.sourceFrames = coordinates;
        auto host = started(o);
        host->setValue("gain", 2.0);
        // A window inside the bounds: inside it gain 2 turns source (x, y, 4, 1) into (2x, 2y, 8,
        // 1), and outside it alpha must stay 0.
        const OfxRectI window{-1, 3, 5, 7};
        ASSERT_EQ(host->render(frame(4, window)), kOfxStatOK);
        EXPECT_TRUE(host->hostErrors().empty());
        const HostImage& out = host->outputImage();
        // The output keeps the row order it was asked for.
        EXPECT_EQ(out.rowBytes() < 0, c.dstNegative);
        for (int y = 2; y < 8; ++y)
            for (int x = -3; x < 9; ++x) {
                const bool inside = x >= window.x1 && x < window.x2 && y >= window.y1 && y < window.y2;
                const float* p = out.pixel(x, y);
                if (inside) {
                    ASSERT_EQ(p[0], 2.0f * x) << x << "," << y;
                    ASSERT_EQ(p[1], 2.0f * y);
                    ASSERT_EQ(p[2], 8.0f);
                    ASSERT_EQ(p[3], 1.0f);
                } else {
                    ASSERT_EQ(p[3], 0.0f) << "outside the render window " << x << "," << y;
                }
            }
    }
}

// With abort requested, render still returns OK and the sequence actions are still sent, but the
// probe leaves the output as the host gave it, with alpha 0; after the abort is lifted the same
// frame is drawn.
TEST(Host, RenderActionsAndAbort) {
    HostOptions o;
    o.sourceFrames = coordinates;
    auto host = started(o);
    host->clearRecords();
    host->requestAbort(true);
    EXPECT_EQ(host->render(frame(1)), kOfxStatOK);
    EXPECT_EQ(host->outputImage().pixel(1, 1)[3], 0.0f);  // left as the host gave it
    EXPECT_EQ(sequence(*host), (std::vector<std::string>{
                                   "OfxImageEffectActionBeginSequenceRender = 14",
                                   "OfxImageEffectActionRender = 0",
                                   "OfxImageEffectActionEndSequenceRender = 14",
                               }));
    host->requestAbort(false);
    EXPECT_EQ(host->render(frame(1)), kOfxStatOK);
    EXPECT_EQ(host->outputImage().pixel(1, 1)[3], 1.0f);
}

// Each case adjusts options to imitate a real host, starts the probe with coordinate source
// frames, then runs its own checks on that host.
TEST(Host, BehavioursOfRealHosts) {
    struct Case {
        const char* why;
        std::function<void(HostOptions&)> setUp;
        std::function<void(Host&)> check;
    };
    const Case cases[] = {
        {"clips know no format during creation", [](HostOptions&) {},
         [](Host& h) {
             // The probe stores in result the clip depth it saw during creation: none there, while
             // the clip's properties report float once start-up is over.
             EXPECT_EQ(h.text("result"), kOfxBitDepthNone);
             EXPECT_EQ(h.clipProperties("Source").stringAt(kOfxImageEffectPropPixelDepth), kOfxBitDepthFloat);
         }},
        {"unless the host knows them early", [](HostOptions& o) { o.clipsKnownAtCreation = true; },
         [](Host& h) { EXPECT_EQ(h.text("result"), kOfxBitDepthFloat); }},
        {"no instance-changed at all", [](HostOptions& o) { o.sendInstanceChanged = false; },
         [](Host& h) {
             h.clearRecords();
             EXPECT_EQ(h.userEdit("gain", 2.0), kOfxStatOK);
             EXPECT_EQ(h.number("gain"), 2);
             EXPECT_TRUE(h.actions().empty());
             EXPECT_EQ(h.integer("count"), 0);
         }},
        {"reads at a time honour it", [](HostOptions&) {},
         [](Host& h) {
             h.setKey("gain", 0, 1.0);
             h.setKey("gain", 10, 3.0);
             // With keys 1.0 at 0 and 3.0 at 10, a read honouring time 10 sees 3.0, not identity;
             // when the host ignores the read time, the probe gets the current value instead and
             // reports identity.
             EXPECT_EQ(h.isIdentity(10).status, kOfxStatReplyDefault);
         }},
        {"reads at a time get the current value", [](HostOptions& o) { o.ignoreReadTime = true; },
         [](Host& h) {
             h.setKey("gain", 0, 1.0);
             h.setKey("gain", 10, 3.0);
             EXPECT_EQ(h.isIdentity(10).status, kOfxStatOK);
         }},
        {"output clamped to 0..1", [](HostOptions& o) { o.clampOutput = true; },
         [](Host& h) {
             h.setValue("gain", 2.0);
             ASSERT_EQ(h.render(frame(0)), kOfxStatOK);
             // Gain 2 on source x = 3 gives 6 in channel 0, clamped to 1.
             EXPECT_EQ(h.outputImage().pixel(3, 0)[0], 1.0f);
         }},
        {"clip preferences before every frame", [](HostOptions& o) { o.clipPreferencesBeforeRender = true; },
         [](Host& h) {
             h.clearRecords();
             ASSERT_EQ(h.render(frame(0)), kOfxStatOK);
             // Clip preferences come before any render action for that frame.
             EXPECT_EQ(h.actions().front().action, kOfxImageEffectActionGetClipPreferences);
         }},
        {"parameters without hints", [](HostOptions& o) { o.missingParamProperties = {kOfxParamPropHint}; },
         [](Host& h) {
             // The host refused the hint property: it is absent from the parameter, and the
             // attempted write is recorded with status unknown.
             EXPECT_FALSE(h.param("gain").props().has(kOfxParamPropHint));
             const auto& w = h.propertyWrites();
             const auto hint = std::find_if(w.begin(), w.end(),
                                            [](const PropertyWrite& p) { return p.property == kOfxParamPropHint; });
             ASSERT_NE(hint, w.end());
             EXPECT_EQ(hint->status, kOfxStatErrUnknown);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        HostOptions o;
        o.sourceFrames = coordinates;
        c.setUp(o);
        auto host = started(o);
        c.check(*host);
    }
}

TEST(Host, IdentityAndUnknownActions) {
    auto host = started();
    // At the default gain of 1 the probe is identity on Source at the asked time; gain 2 ends
    // that.
    IdentityReply r = host->isIdentity(7);
    EXPECT_EQ(r.status, kOfxStatOK);
    EXPECT_EQ(r.clip, "Source");
    EXPECT_EQ(r.time, 7);
    host->setValue("gain", 2.0);
    EXPECT_EQ(host->isIdentity(7).status, kOfxStatReplyDefault);
    // An action the probe does not handle comes back as reply-default.
    EXPECT_EQ(host->send(kOfxImageEffectActionGetRegionOfDefinition), kOfxStatReplyDefault);
}

}  // namespace
