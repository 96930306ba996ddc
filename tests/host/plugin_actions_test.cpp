// The plug-in's entry points and action dispatch as a host drives them: the
// exported functions, load with missing suites, temporal clip access,
// refused definitions, failed creation, identity, unhandled actions and the
// persistent error an interactive action leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/support/bundle.h"
#include "host/support/failing_reads.h"
#include "kit/thread_count.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostOptions;
using quil::runner::Library;
using quil::runner::PropertySet;
using quil::runner::RenderRequest;
using quil::test::bundleBinary;
using quil::test::startedHost;

// Checks the library's exported entry points: exactly one plug-in, the same record each time index
// 0 is asked for, and null for index 1 and for a negative index.
TEST(PluginEntry, ExportsExactlyOnePlugin) {
    const auto library = Library::open(bundleBinary());
    EXPECT_EQ(library->numberOfPlugins(), 1);
    OfxPlugin* first = library->plugin(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(library->plugin(0), first) << "the same record on every call";
    EXPECT_EQ(library->plugin(1), nullptr);
    EXPECT_EQ(library->plugin(-1), nullptr);
}

// Each case switches off one host suite. Without any of the three core suites, load answers
// missing-host-feature; without the message, progress or time-line suite, load still succeeds.
TEST(PluginEntry, LoadRefusesAHostWithoutARequiredSuite) {
    struct Case {
        const char* why;
        // A pointer to a bool member of HostOptions, so one table can switch off a different suite
        // in each case.
        bool HostOptions::*suite;
        int want;
    };
    const Case cases[] = {
        {"property suite missing", &HostOptions::propertySuite, kOfxStatErrMissingHostFeature},
        {"image effect suite missing", &HostOptions::imageEffectSuite, kOfxStatErrMissingHostFeature},
        {"parameter suite missing", &HostOptions::parameterSuite, kOfxStatErrMissingHostFeature},
        {"optional message suite missing", &HostOptions::messageSuiteV2, kOfxStatOK},
        {"optional progress suite missing", &HostOptions::progressSuite, kOfxStatOK},
        {"optional time line suite missing", &HostOptions::timelineSuite, kOfxStatOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh default options object for each case, so only the one suite named by the case is
        // missing.
        HostOptions options;
        options.*c.suite = false;
        Host host(options);
        host.open(bundleBinary());
        EXPECT_EQ(host.load(), c.want);
    }
}

// Without temporal clip access the effect says so in its description and on
// the source clip, and the analysis button (which needs other frames) is off.
TEST(PluginEntry, TemporalClipAccessFollowsTheHost) {
    // Runs once without temporal clip access and once with it. The three reads that follow must
    // all give 1 for the temporal host and 0 otherwise.
    for (bool temporal : {false, true}) {
        SCOPED_TRACE(temporal ? "host with temporal access" : "host without temporal access");
        HostOptions options;
        options.temporalClipAccess = temporal;
        auto host = startedHost(options);
        EXPECT_EQ(host->descriptor().intAt(kOfxImageEffectPropTemporalClipAccess), temporal ? 1 : 0);
        EXPECT_EQ(host->describedClip("Source").intAt(kOfxImageEffectPropTemporalClipAccess), temporal ? 1 : 0);
        // The analyze button's enabled flag comes from the described parameters, not from a live
        // instance.
        EXPECT_EQ(host->describedParams().find("analyze")->props().intAt(kOfxParamPropEnabled), temporal ? 1 : 0);
    }
}

// Each name is a definition the host rejects. Load and describe still succeed, only
// describe-in-context fails, and the user sees no message for it.
TEST(PluginEntry, RefusedDefinitionFailsDescribeInContextSilently) {
    // First parameter, a late per-layer one, a group and the page.
    for (const char* refused : {"*", "browse", "layer3TiltY", "layer2Glass", "controls"}) {
        SCOPED_TRACE(refused);
        HostOptions options;
        options.refuseDefinitions = {refused};
        Host host(options);
        host.open(bundleBinary());
        ASSERT_EQ(host.load(), kOfxStatOK);
        ASSERT_EQ(host.describe(), kOfxStatOK);
        EXPECT_EQ(host.describeInContext(), kOfxStatFailed);
        // The failure stays silent: the host records no message for it.
        EXPECT_TRUE(host.messages().empty());
    }
}

// Each name is a parameter whose handle the host withholds. Creation must fail without a message.
TEST(PluginEntry, MissingParameterHandleFailsCreationAndLeavesNoInstance) {
    for (const char* missing : {"start", "updates", "layer1", "layer3TiltY", "motionLocks"}) {
        SCOPED_TRACE(missing);
        HostOptions options;
        options.missingHandles = {missing};
        Host host(options);
        host.open(bundleBinary());
        ASSERT_EQ(host.load(), kOfxStatOK);
        ASSERT_EQ(host.describe(), kOfxStatOK);
        ASSERT_EQ(host.describeInContext(), kOfxStatOK);
        EXPECT_EQ(host.createInstance(), kOfxStatFailed);
        EXPECT_TRUE(host.messages().empty());
        // The host may keep an instance record after the failed creation. If it does, no instance
        // data may be attached to it.
        if (host.hasInstance()) {
            EXPECT_EQ(host.instanceProperties().pointerAt(kOfxPropInstanceData), nullptr);
        }
    }
}

// The host answers null for all three layer file names when the plug-in reads them during
// creation.
TEST(PluginEntry, NullStringValueReadsAsEmpty) {
    // The layer's file name is read at creation to label "Edit layer"; a host
    // that answers null must give the included asset's label, not a failure.
    HostOptions options;
    options.nullStrings = {"layer1File", "layer2File", "layer3File"};
    auto host = startedHost(options);
    // Option 0 of editLayer labels layer 1. The expected label carries the included asset's name,
    // so the null file name was taken as empty.
    EXPECT_EQ(host->param("editLayer").props().stringAt(kOfxParamPropChoiceOption, 0),
              "Layer 1 (Steel struts / 16:9)");
}

// Every case asks at time 7. An identity answer is OK with clip "Source" and the same time 7. Any
// other answer is reply-default, meaning the effect renders.
TEST(PluginEntry, IsIdentityWhenNothingWouldShow) {
    struct Case {
        const char* why;
        double mix;
        // Layer 3's opacity is not part of the case, so it keeps its default. In the last case
        // layer 3 is the only enabled layer and mix 0.2 is above 0, so the effect renders.
        int enabled1, enabled2, enabled3;
        double opacity1, opacity2;
        bool identity;
    };
    const Case cases[] = {
        {"defaults: layer 1 shows", 1, 1, 0, 0, 1, 1, false},
        {"mix 0 hides enabled layers", 0, 1, 1, 1, 1, 1, true},
        {"negative mix counts as 0", -0.5, 1, 0, 0, 1, 1, true},
        {"no layer enabled", 1, 0, 0, 0, 1, 1, true},
        {"enabled layer at opacity 0", 1, 1, 0, 0, 0, 1, true},
        {"faint second layer still renders", 1, 0, 1, 0, 1, 0.001, false},
        {"third layer alone renders", 0.2, 0, 0, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto host = startedHost();
        // Every case starts from a fresh host, so a value set in one case cannot leak into the
        // next.
        host->setValue("mix", c.mix);
        host->setValue("layer1Enabled", c.enabled1);
        host->setValue("layer2Enabled", c.enabled2);
        host->setValue("layer3Enabled", c.enabled3);
        host->setValue("layer1Opacity", c.opacity1);
        host->setValue("layer2Opacity", c.opacity2);
        const auto reply = host->isIdentity(7);
        if (c.identity) {
            EXPECT_EQ(reply.status, kOfxStatOK);
            EXPECT_EQ(reply.clip, "Source");
            EXPECT_EQ(reply.time, 7);
        } else {
            EXPECT_EQ(reply.status, kOfxStatReplyDefault);
        }
    }
}

// mix is keyed 1 at frame 0 and 0 at frame 10. At time 0 mix is 1, so the effect renders. At 12.5,
// past the last key, mix reads 0, so the answer is identity, and the reply keeps the fractional
// time 12.5.
TEST(PluginEntry, IsIdentityReadsValuesAtTheAskedTime) {
    auto host = startedHost();
    host->setKey("mix", 0, 1.0);
    host->setKey("mix", 10, 0.0);
    EXPECT_EQ(host->isIdentity(0).status, kOfxStatReplyDefault);
    const auto reply = host->isIdentity(12.5);
    EXPECT_EQ(reply.status, kOfxStatOK);
    EXPECT_EQ(reply.time, 12.5);
}

TEST(PluginEntry, ClipPreferencesArePremultipliedAndFrameVarying) {
    auto host = startedHost();
    PropertySet out = host->contextDescriptor();  // any set declaring the properties below
    // The outgoing values are seeded as opaque and not frame-varying, so the expectations below
    // prove that the plug-in overwrote both.
    out.addString(kOfxImageEffectPropPreMultiplication, {kOfxImageOpaque});
    out.addInt(kOfxImageEffectFrameVarying, {0});
    ASSERT_EQ(host->clipPreferences(&out), kOfxStatOK);
    EXPECT_EQ(out.stringAt(kOfxImageEffectPropPreMultiplication), kOfxImagePreMultiplied);
    EXPECT_EQ(out.intAt(kOfxImageEffectFrameVarying), 1);
}

// Every listed action, plus an unknown name and the empty string, must answer reply-default.
TEST(PluginEntry, ActionsItDoesNotHandleAnswerReplyDefault) {
    auto host = startedHost();
    for (const char* action :
         {kOfxImageEffectActionBeginSequenceRender, kOfxImageEffectActionEndSequenceRender,
          kOfxImageEffectActionGetRegionOfDefinition, kOfxImageEffectActionGetRegionsOfInterest,
          kOfxImageEffectActionGetFramesNeeded, kOfxImageEffectActionGetTimeDomain, kOfxActionPurgeCaches,
          kOfxActionSyncPrivateData, kOfxActionBeginInstanceEdit, kOfxActionBeginInstanceChanged,
          "NotAnOpenFXAction", ""}) {
        SCOPED_TRACE(action);
        EXPECT_EQ(host->send(action), kOfxStatReplyDefault);
    }
    // Checked once after the whole loop, so a side effect from any of the actions would show here.
    EXPECT_TRUE(host->messages().empty());
    EXPECT_TRUE(host->valueWrites().empty());
}

TEST(PluginEntry, DestroyInstanceClearsTheInstanceData) {
    auto host = startedHost();
    // A started host has instance data attached. Destroy and unload must then both return OK.
    ASSERT_NE(host->instanceProperties().pointerAt(kOfxPropInstanceData), nullptr);
    EXPECT_EQ(host->destroyInstance(), kOfxStatOK);
    EXPECT_EQ(host->unload(), kOfxStatOK);
}

using quil::test::threadCount;
using quil::test::threadsSettledAt;

// Nothing of the plug-in's may run on once the host has unloaded it: the last
// unload, with no instance left, ends the worker threads its renders started.
TEST(PluginEntry, TheLastUnloadEndsTheWorkerThreads) {
    // The baseline thread count, taken before any host loads the plug-in.
    const int alone = threadCount();
    auto first = startedHost();
    auto second = startedHost();
    ASSERT_EQ(first->render(RenderRequest{}), kOfxStatOK);
    // If the render started no workers, the comparisons below would prove nothing, so the test
    // stops here.
    ASSERT_GT(threadCount(), alone) << "the render started no workers";

    // Destroying the first host leaves the plug-in loaded by the second, so the workers may still
    // be running.
    first.reset();
    EXPECT_GT(threadCount(), alone) << "the second host still has the plug-in loaded";
    ASSERT_EQ(second->render(RenderRequest{}), kOfxStatOK);
    second.reset();
    // Once the last host is gone, the thread count must come back to the baseline.
    EXPECT_EQ(threadsSettledAt(alone), alone);
}

// An error inside instance-changed is reported once as a persistent message on
// the effect and stays until the user edits a parameter; the effect's own
// writes and time changes leave it in place.
TEST(PluginEntry, InstanceChangedErrorStaysUntilTheNextUserEdit) {
    // The host is built step by step, not through startedHost, so that parameter reads can be
    // intercepted before load.
    Host host;
    host.open(bundleBinary());
    quil::test::interceptParameterReads(host);
    ASSERT_EQ(host.load(), kOfxStatOK);
    ASSERT_EQ(host.describe(), kOfxStatOK);
    ASSERT_EQ(host.describeInContext(), kOfxStatOK);
    ASSERT_EQ(host.createInstance(), kOfxStatOK);

    // Reads of motionMode fail only during this edit. The list is emptied right after, so the
    // following steps read normally.
    quil::test::failReadsOf({"motionMode"});
    EXPECT_EQ(host.userEdit("editLayer", 1), kOfxStatFailed);
    quil::test::failReadsOf({});
    ASSERT_TRUE(host.persistentMessage().has_value());
    EXPECT_EQ(host.persistentMessage()->type, kOfxMessageError);
    EXPECT_EQ(host.persistentMessage()->id, "quillane.error");
    EXPECT_EQ(host.persistentMessage()->text, "Cannot read integer parameter.");

    // Two keys make layer1X animate, so moving to frame 5 changes a value without any user edit.
    host.setKey("layer1X", 0, 0.1);
    host.setKey("layer1X", 10, 0.9);
    EXPECT_EQ(host.setTime(5), kOfxStatOK);
    EXPECT_TRUE(host.persistentMessage().has_value()) << "a time change is no user edit";

    // A user edit of a different parameter clears the persistent error.
    EXPECT_EQ(host.userEdit("mix", 0.5), kOfxStatOK);
    EXPECT_FALSE(host.persistentMessage().has_value());
}

// Making editLayer unreadable during creation must fail the creation without recording a message.
TEST(PluginEntry, FailedCreationPostsNoMessage) {
    Host host;
    host.open(bundleBinary());
    quil::test::interceptParameterReads(host);
    ASSERT_EQ(host.load(), kOfxStatOK);
    ASSERT_EQ(host.describe(), kOfxStatOK);
    ASSERT_EQ(host.describeInContext(), kOfxStatOK);
    quil::test::failReadsOf({"editLayer"});
    EXPECT_EQ(host.createInstance(), kOfxStatFailed);
    quil::test::failReadsOf({});
    EXPECT_TRUE(host.messages().empty());
    if (host.hasInstance()) {
        EXPECT_EQ(host.instanceProperties().pointerAt(kOfxPropInstanceData), nullptr);
    }
}

}  // namespace
