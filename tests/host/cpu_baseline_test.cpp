// The processor check of the load action: which baseline features a processor
// lacks, and how a refusal reaches the host's log and stderr.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/cpu_baseline.h"
#include "ofx/message.h"

namespace {

using quil::host::CpuFeatures;

// All seven fields are true, in the aggregate's member order; this is a processor with the whole
// baseline.
constexpr CpuFeatures kBaseline{true, true, true, true, true, true, true};

TEST(CpuBaseline, NamesWhatTheProcessorLacks) {
    struct Case {
        const char* why;
        // Up to seven members to clear. Unused entries stay null and are skipped by the loop
        // below.
        bool CpuFeatures::*lacking[7];
        int want;
        const char* names;
    };
    // Whatever order the lacking members are listed in, the names come out in a fixed order,
    // joined by ", ", and the count is the number missing.
    const Case cases[] = {
        {"a processor of the baseline", {}, 0, ""},
        {"before SSE4.2 and POPCNT", {&CpuFeatures::sse42, &CpuFeatures::popcnt}, 2, "SSE4.2, POPCNT"},
        {"the first x86-64 processors",
         {&CpuFeatures::sse3, &CpuFeatures::ssse3, &CpuFeatures::sse41, &CpuFeatures::sse42, &CpuFeatures::popcnt,
          &CpuFeatures::cx16, &CpuFeatures::lahfSahf},
         7,
         "SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, CMPXCHG16B, LAHF/SAHF"},
        {"one lacking feature alone", {&CpuFeatures::lahfSahf}, 1, "LAHF/SAHF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        CpuFeatures cpu = kBaseline;
        for (bool CpuFeatures::*f : c.lacking)
            if (f) cpu.*f = false;
        char names[128];
        // Filling with 'x' shows that missingBaseline writes a terminator even when nothing is
        // missing, as the empty expected string requires.
        std::memset(names, 'x', sizeof names);
        EXPECT_EQ(quil::host::missingBaseline(cpu, names, sizeof names), c.want);
        EXPECT_STREQ(names, c.names);
    }
}

TEST(CpuBaseline, NamesAreCutToTheBuffer) {
    // A value-initialised CpuFeatures lacks all seven features.
    CpuFeatures cpu{};
    char names[12];
    std::memset(names, 'x', sizeof names);
    EXPECT_EQ(quil::host::missingBaseline(cpu, names, sizeof names), 7) << "the count is whole";
    // Eleven characters plus the terminator fill the 12 bytes, while the returned count still
    // covers all seven.
    EXPECT_STREQ(names, "SSE3, SSSE3");
}

TEST(CpuBaseline, ThisProcessorRunsTheBuild) {
    // The tests run the bundle built for the baseline, so this one has it all.
    char names[128];
    EXPECT_EQ(quil::host::missingBaseline(quil::host::detectCpuFeatures(), names, sizeof names), 0) << names;
}

// A host whose message suite (of the versions it offers) records what it gets.
struct Logged {
    void* handle;
    std::string type, id, text;
};
// These globals are shared by record and fetchSuite, and each case resets them before calling
// checkProcessor.
std::vector<Logged> logged;
bool offerV1 = false, offerV2 = false;

// Formats into 512 bytes, so longer text is truncated, then keeps the handle, type, id and text.
OfxStatus record(void* handle, const char* type, const char* id, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logged.push_back({handle, type, id, text});
    return kOfxStatOK;
}
// Both persistent-message entries answer failed and record nothing, so only calls through record
// reach logged.
OfxStatus persistent(void*, const char*, const char*, const char*, ...) { return kOfxStatFailed; }
OfxStatus clearPersistent(void*) { return kOfxStatFailed; }

const OfxMessageSuiteV1 messageV1{record};
const OfxMessageSuiteV2 messageV2{record, persistent, clearPersistent};

// Offers only the message suite, and only in the versions the current case enables; any other
// request gets null.
const void* fetchSuite(OfxPropertySetHandle, const char* name, int version) {
    if (std::strcmp(name, kOfxMessageSuite) != 0) return nullptr;
    if (version == 2 && offerV2) return &messageV2;
    if (version == 1 && offerV1) return &messageV1;
    return nullptr;
}

TEST(CpuBaseline, ARefusalIsLoggedWhereTheHostAndAPersonSeeIt) {
    OfxHost withSuites{nullptr, fetchSuite};
    // A host record whose fetchSuite is null must not be called through.
    OfxHost withoutFetch{nullptr, nullptr};
    struct Case {
        const char* why;
        const OfxHost* host;
        bool v1, v2;
        bool messaged;
    };
    // With only version 1 offered the refusal is still messaged. Without the suite, without
    // fetchSuite or without a host record, only stderr receives it.
    const Case cases[] = {
        {"message suite 2", &withSuites, true, true, true},
        {"message suite 1 only", &withSuites, true, false, true},
        {"no message suite", &withSuites, false, false, false},
        {"a host record without fetchSuite", &withoutFetch, true, true, false},
        {"no host record", nullptr, true, true, false},
    };
    // Clearing SSE4.2 and POPCNT produces the lacking list "SSE4.2, POPCNT" in the expected text.
    CpuFeatures old = kBaseline;
    old.sse42 = false;
    old.popcnt = false;
    const std::string want =
        "Quillane cannot run on this processor. It needs an x86-64-v2 processor (SSE3, SSSE3, SSE4.1, SSE4.2, "
        "POPCNT, CMPXCHG16B, LAHF/SAHF); this one lacks SSE4.2, POPCNT.";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        logged.clear();
        offerV1 = c.v1;
        offerV2 = c.v2;
        testing::internal::CaptureStderr();
        EXPECT_EQ(quil::host::checkProcessor(c.host, old), kOfxStatErrMissingHostFeature);
        // stderr gets the same text, prefixed "quillane: " and ending in a newline, in every case.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillane: " + want + "\n");
        if (!c.messaged) {
            EXPECT_TRUE(logged.empty());
            continue;
        }
        ASSERT_EQ(logged.size(), 1u);
        // The message is posted with a null handle, since there is no instance at load.
        EXPECT_EQ(logged[0].handle, nullptr);
        EXPECT_EQ(logged[0].type, kOfxMessageError);
        EXPECT_EQ(logged[0].id, "quillane.processor");
        EXPECT_EQ(logged[0].text, want);
    }
}

// With the whole baseline, checkProcessor answers OK and writes nothing to stderr or to the
// message suite.
TEST(CpuBaseline, AProcessorOfTheBaselineLoadsQuietly) {
    OfxHost host{nullptr, fetchSuite};
    offerV1 = offerV2 = true;
    logged.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(quil::host::checkProcessor(&host, kBaseline), kOfxStatOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(logged.empty());
}

}  // namespace
