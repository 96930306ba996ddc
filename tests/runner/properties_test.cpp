/*
 * Fetches the property suite through the OfxHost record's fetchSuite, as a plug-in would, and
 * calls it on the host's own property set, to which the fixture adds one property of each kind.
 * The tests check the status codes for bad indices, wrong types, unknown names and bad handles.
 * They also check how a variable-dimension string property grows, is replaced and is reset, and
 * that values come back as written while the host records each write.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ofx/ofx.h"
#include "runner/host/host.h"

// The property suite as a plug-in calls it: through the host record's
// fetchSuite, on a set the host gave out.
namespace {

using quil::runner::Host;
using quil::runner::PropertySet;

// Each test builds its own Fixture, so the host's properties and its write record start from what
// the constructor adds.
struct Fixture {
    Host host;
    const OfxPropertySuiteV1* suite = nullptr;
    OfxPropertySetHandle set = nullptr;

    Fixture() {
        OfxHost* h = host.ofxHost();
        suite = static_cast<const OfxPropertySuiteV1*>(h->fetchSuite(h->host, kOfxPropertySuite, 1));
        PropertySet& p = host.hostProperties();
        p.addInt("TestInt2", {1, 2});
        p.addDouble("TestDouble", {0.5});
        // The trailing true lets TestStrings grow past one value, as the variable-dimension test
        // shows. TestInt2, added without it, refuses a write at index 2.
        p.addString("TestStrings", {"a"}, true);
        p.addPointer("TestPointer");
        // The handle is the set's own address; the suite has to tell sets the host gave out from
        // other objects of the same type.
        set = reinterpret_cast<OfxPropertySetHandle>(&p);
    }
};

TEST(PropertySuite, StatusesFollowTheStandard) {
    Fixture f;
    auto* s = f.suite;
    ASSERT_NE(s, nullptr);
    // stranger has the right type but was never handed out, so any call on it must return
    // kOfxStatErrBadHandle rather than touch it.
    PropertySet stranger;  // never given out by the host
    auto foreign = reinterpret_cast<OfxPropertySetHandle>(&stranger);
    int i = 0;
    double d = 0;
    char* str = nullptr;
    struct Case {
        const char* why;
        std::function<OfxStatus()> call;
        OfxStatus want;
    };
    const Case cases[] = {
        {"read inside the dimension", [&] { return s->propGetInt(f.set, "TestInt2", 1, &i); }, kOfxStatOK},
        {"read one past the dimension", [&] { return s->propGetInt(f.set, "TestInt2", 2, &i); }, kOfxStatErrBadIndex},
        {"negative index", [&] { return s->propGetInt(f.set, "TestInt2", -1, &i); }, kOfxStatErrBadIndex},
        {"unknown property", [&] { return s->propGetInt(f.set, "NoSuchProp", 0, &i); }, kOfxStatErrUnknown},
        {"int read as double", [&] { return s->propGetDouble(f.set, "TestInt2", 0, &d); }, kOfxStatErrValue},
        {"double written as int", [&] { return s->propSetInt(f.set, "TestDouble", 0, 1); }, kOfxStatErrValue},
        {"string read as pointer", [&] {
             void* p = nullptr;
             return s->propGetPointer(f.set, "TestStrings", 0, &p);
         }, kOfxStatErrValue},
        {"write past a fixed dimension", [&] { return s->propSetInt(f.set, "TestInt2", 2, 9); }, kOfxStatErrBadIndex},
        {"write unknown property", [&] { return s->propSetInt(f.set, "NoSuchProp", 0, 9); }, kOfxStatErrUnknown},
        {"N read longer than the property", [&] {
             // Asking for three values of a two-value property is refused whole, not filled in
             // part.
             int two[3];
             return s->propGetIntN(f.set, "TestInt2", 3, two);
         }, kOfxStatErrBadIndex},
        {"foreign set", [&] { return s->propGetString(foreign, "TestStrings", 0, &str); }, kOfxStatErrBadHandle},
        {"null handle", [&] { return s->propSetDouble(nullptr, "TestDouble", 0, 1); }, kOfxStatErrBadHandle},
        {"dimension of unknown", [&] { return s->propGetDimension(f.set, "NoSuchProp", &i); }, kOfxStatErrUnknown},
        {"reset unknown", [&] { return s->propReset(f.set, "NoSuchProp"); }, kOfxStatErrUnknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.call(), c.want);
    }
    // Refused writes change nothing.
    EXPECT_EQ(f.host.hostProperties().ints("TestInt2"), (std::vector<int>{1, 2}));
    EXPECT_EQ(f.host.hostProperties().doubleAt("TestDouble"), 0.5);
}

TEST(PropertySuite, VariableDimensionsGrowAndSetNReplacesAll) {
    Fixture f;
    auto* s = f.suite;
    // Writing index 3 of a one-value variable property grows it to four values, filling indices 1
    // and 2 with empty strings.
    ASSERT_EQ(s->propSetString(f.set, "TestStrings", 3, "d"), kOfxStatOK);
    int n = 0;
    ASSERT_EQ(s->propGetDimension(f.set, "TestStrings", &n), kOfxStatOK);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(f.host.hostProperties().strings("TestStrings"), (std::vector<std::string>{"a", "", "", "d"}));

    const char* two[] = {"x", "y"};
    // The N form replaces the whole property, shrinking it from four values to two rather than
    // overwriting the first two.
    ASSERT_EQ(s->propSetStringN(f.set, "TestStrings", 2, two), kOfxStatOK);
    EXPECT_EQ(f.host.hostProperties().strings("TestStrings"), (std::vector<std::string>{"x", "y"}));

    // Reset goes back to the value the property was added with, {"a"}.
    ASSERT_EQ(s->propReset(f.set, "TestStrings"), kOfxStatOK);
    EXPECT_EQ(f.host.hostProperties().strings("TestStrings"), (std::vector<std::string>{"a"}));
}

TEST(PropertySuite, ValuesRoundTripAndWritesAreRecorded) {
    Fixture f;
    auto* s = f.suite;
    int marker = 0;
    ASSERT_EQ(s->propSetPointer(f.set, "TestPointer", 0, &marker), kOfxStatOK);
    const int ints[] = {7, 8};
    ASSERT_EQ(s->propSetIntN(f.set, "TestInt2", 2, ints), kOfxStatOK);
    ASSERT_EQ(s->propSetString(f.set, "TestStrings", 0, "hello"), kOfxStatOK);

    void* p = nullptr;
    int back[2] = {0, 0};
    char* str = nullptr;
    EXPECT_EQ(s->propGetPointer(f.set, "TestPointer", 0, &p), kOfxStatOK);
    EXPECT_EQ(p, &marker);
    EXPECT_EQ(s->propGetIntN(f.set, "TestInt2", 2, back), kOfxStatOK);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(back[1], 8);
    EXPECT_EQ(s->propGetString(f.set, "TestStrings", 0, &str), kOfxStatOK);
    EXPECT_STREQ(str, "hello");

    const auto& writes = f.host.propertyWrites();
    ASSERT_EQ(writes.size(), 4u);  // the pointer, two ints, the string
    EXPECT_EQ(writes[0].set, "host");
    // The two-value N write is recorded once per index, so writes[1] and writes[2] hold indices 0
    // and 1, and writes[2] holds the 8.
    EXPECT_EQ(writes[2].property, "TestInt2");
    EXPECT_EQ(writes[2].index, 1);
    EXPECT_EQ(std::get<int>(writes[2].value), 8);
    EXPECT_EQ(writes[3].status, kOfxStatOK);
}

}  // namespace
