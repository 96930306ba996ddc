// A host that refuses a suite, a handle or memory at one call: every call of
// each kind that a step of the effect's life makes is refused in turn (the nth
// call, n over all the calls a clean run of that step makes). Whatever is
// refused, the plug-in answers a status (never crashes), the status is the one
// its step owes, an interactive action leaves a readable error on the effect,
// nothing it fetched stays unreleased, and the effect works again once the
// host stops refusing. The sanitizer build checks that nothing leaks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/support/bundle.h"
#include "host/support/pan_shot.h"
#include "ofx/ofx.h"

namespace {

using quil::runner::Host;
using quil::runner::HostCall;
using quil::runner::HostOptions;
using quil::runner::RenderRequest;
using quil::test::bundleBinary;
using quil::test::PanShot;

const std::string kPrevious = "QUIL1 3 2\n1 0 0 0 1\n1 0 0.0125 -0.25 0.5\n\n";

const char* callName(HostCall c) {
    switch (c) {
        case HostCall::FetchSuite: return "fetchSuite";
        case HostCall::ClipGetHandle: return "clipGetHandle";
        case HostCall::ParamGetHandle: return "paramGetHandle";
        case HostCall::ClipGetImage: return "clipGetImage";
        case HostCall::ImageMemoryAlloc: return "imageMemoryAlloc";
    }
    return "?";
}

constexpr HostCall kCalls[] = {HostCall::FetchSuite, HostCall::ClipGetHandle, HostCall::ParamGetHandle,
                               HostCall::ClipGetImage, HostCall::ImageMemoryAlloc};

// The error the effect leaves on itself after a failed interactive action.
void expectError(const Host& host) {
    const auto message = host.persistentMessage();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->type, kOfxMessageError);
    EXPECT_EQ(message->id, "quillane.error");
    EXPECT_FALSE(message->text.empty());
}

void expectCleanHost(const Host& host) {
    EXPECT_TRUE(host.hostErrors().empty()) << host.hostErrors().front();
}

// A shot to analyse (frames 0..9, a pan of one pixel a frame) and a host
// running the effect on it.
struct Fixture {
    PanShot shot{96, 80, 1, 0, 0, 9};
    std::unique_ptr<Host> host;

    Fixture() {
        HostOptions o;
        shot.install(o);
        host = std::make_unique<Host>(std::move(o));
    }
};

// load, describe and describe-in-context, with `call` refused at its nth use
// (0: none): load answers OK or "missing host feature", and after a good load
// the effect describes, creates and renders. Answers the calls the three
// start-up actions made.
int describeWithRefusal(HostCall call, int nth) {
    Fixture f;
    Host& host = *f.host;
    host.failCall(call, nth);
    host.open(bundleBinary());
    const int load = host.load();
    int calls = host.callCount(call);
    if (load == kOfxStatOK) {
        EXPECT_EQ(host.describe(), kOfxStatOK);
        EXPECT_EQ(host.describeInContext(), kOfxStatOK);
        calls = host.callCount(call);
        host.failCall(call, 0);
        // A missing optional suite only takes its feature away.
        EXPECT_EQ(host.createInstance(), kOfxStatOK);
        EXPECT_EQ(host.render(RenderRequest{}), kOfxStatOK);
        EXPECT_EQ(host.destroyInstance(), kOfxStatOK);
    } else {
        EXPECT_EQ(load, kOfxStatErrMissingHostFeature);
    }
    expectCleanHost(host);
    EXPECT_EQ(host.unload(), kOfxStatOK);
    return calls;
}

// The steps after describe; each runs on a host that finished the steps
// before it, with `call` refused at its nth use during the step (0: none).
struct Step {
    const char* name;
    std::function<void(Fixture&, HostCall, int)> run;
};

void createStep(Fixture& f, HostCall call, int nth) {
    Host& host = *f.host;
    host.failCall(call, nth);
    const int status = host.createInstance();
    if (nth == 0 || host.callCount(call) < nth) {
        EXPECT_EQ(status, kOfxStatOK);
        return;
    }
    // Creation fails silently (the host reports a failed create itself) and
    // leaves no half-made instance behind; a second try succeeds.
    EXPECT_EQ(status, kOfxStatFailed);
    EXPECT_FALSE(host.persistentMessage().has_value());
    expectCleanHost(host);
    host.failCall(call, 0);
    ASSERT_EQ(host.createInstance(), kOfxStatOK);
    EXPECT_EQ(host.render(RenderRequest{}), kOfxStatOK);
}

void renderStep(Fixture& f, HostCall call, int nth) {
    Host& host = *f.host;
    host.failCall(call, nth);
    const int status = host.render(RenderRequest{});
    if (nth == 0 || host.callCount(call) < nth) {
        EXPECT_EQ(status, kOfxStatOK);
        return;
    }
    EXPECT_EQ(status, kOfxStatFailed);
    expectError(host);
    if (call == HostCall::ClipGetImage) {
        EXPECT_EQ(host.persistentMessage()->text, "Resolve could not provide the requested frame.");
    }
    expectCleanHost(host);  // the image fetched before the refusal was released
    host.failCall(call, 0);
    EXPECT_EQ(host.render(RenderRequest{}), kOfxStatOK);
}

void editStep(Fixture& f, HostCall call, int nth) {
    Host& host = *f.host;
    host.failCall(call, nth);
    const int first = host.userEdit("layer1Asset", 3);
    const int second = host.userEdit("layer1Material", 6);
    const int third = host.userEdit("mix", 0.5);
    if (nth == 0 || host.callCount(call) < nth) {
        EXPECT_EQ(first, kOfxStatOK);
        EXPECT_EQ(second, kOfxStatOK);
        EXPECT_EQ(third, kOfxStatOK);
        return;
    }
    for (int status : {first, second, third}) EXPECT_TRUE(status == kOfxStatOK || status == kOfxStatFailed);
    if (first != kOfxStatOK || second != kOfxStatOK || third != kOfxStatOK) expectError(host);
    expectCleanHost(host);
}

void analysisStep(Fixture& f, HostCall call, int nth) {
    Host& host = *f.host;
    host.setValue("trackData", kPrevious);  // a track an earlier analysis stored
    host.setValue("start", 0.0);
    host.setValue("end", 9.0);
    host.failCall(call, nth);
    EXPECT_EQ(host.press("analyze"), kOfxStatOK);  // the analysis reports on its own
    if (nth == 0 || host.callCount(call) < nth) {
        EXPECT_NE(host.text("trackData"), kPrevious);
        return;
    }
    const std::string status = host.text("status");
    EXPECT_EQ(status.rfind("Not applied: Analysis stopped: ", 0), 0u) << status;
    EXPECT_NE(status.find("Previous tracking preserved."), std::string::npos) << status;
    EXPECT_EQ(host.text("trackData"), kPrevious);
    expectCleanHost(host);
}

const Step kSteps[] = {
    {"create", createStep},
    {"render", renderStep},
    {"instance-changed", editStep},
    {"analysis", analysisStep},
};

// Runs the steps before step `s` on a fresh host, then step `s` with `call`
// refused at its nth use (0: none). Answers the calls of `call` step `s` made.
int stepWithRefusal(std::size_t s, HostCall call, int nth) {
    Fixture f;
    Host& host = *f.host;
    host.open(bundleBinary());
    EXPECT_EQ(host.load(), kOfxStatOK);
    EXPECT_EQ(host.describe(), kOfxStatOK);
    EXPECT_EQ(host.describeInContext(), kOfxStatOK);
    for (std::size_t i = 0; i < s; ++i) kSteps[i].run(f, call, 0);
    kSteps[s].run(f, call, nth);
    const int calls = host.callCount(call);
    if (host.hasInstance()) {
        EXPECT_EQ(host.destroyInstance(), kOfxStatOK);
    }
    EXPECT_EQ(host.unload(), kOfxStatOK);
    return calls;
}

TEST(HostFaults, RefusedSuitesWhileLoading) {
    for (HostCall call : kCalls) {
        SCOPED_TRACE(callName(call));
        const int calls = describeWithRefusal(call, 0);
        if (call == HostCall::FetchSuite) {
            EXPECT_GE(calls, 3);  // at least the three required suites
        }
        for (int n = 1; n <= calls; ++n) {
            SCOPED_TRACE("refused call " + std::to_string(n));
            describeWithRefusal(call, n);
        }
    }
}

TEST(HostFaults, RefusalsInEveryLaterStep) {
    for (std::size_t s = 0; s < std::size(kSteps); ++s) {
        SCOPED_TRACE(kSteps[s].name);
        for (HostCall call : kCalls) {
            SCOPED_TRACE(callName(call));
            const int calls = stepWithRefusal(s, call, 0);
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE("refused call " + std::to_string(n));
                stepWithRefusal(s, call, n);
            }
        }
    }
}

}  // namespace
