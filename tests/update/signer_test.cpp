// The publishing tool: it refuses records the plug-in would not accept, and
// what it writes verifies with the key it writes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kit/file_bytes.h"
#include "kit/scratch_dir.h"
#include "kit/thrown_message.h"
#include "update/settings.h"
#include "update/signed_payload.h"
#include "update/support/signing.h"

namespace {

using namespace quil::test;

// thrownMessage returns kNoError when the call throws nothing, so a null error in a case means the
// record must be accepted.
TEST(UpdateSigner, RefusesRecordsThePluginWouldNotAccept) {
    const std::string host = "dl.maker.test";
    const std::string url = "https://dl.maker.test/quillane/downloads/Q.pkg";
    struct Case { const char* why; std::string record; const char* error; };
    // In the "too long" case, the record text is 12408 bytes, and Base64 of that is 12408 / 3 × 4
    // = 16544 bytes, which is over the 16384 limit.
    const Case cases[] = {
        {"a good record", R"({"product":"quillane-update","version":"1.0","url":")" + url + R"("})", nullptr},
        {"not JSON", "{", "The version record is not a JSON object."},
        {"an array", "[]", "The version record is not a JSON object."},
        {"another product", R"({"product":"x","version":"1.0","url":")" + url + R"("})",
         "The record's \"product\" must be \"quillane-update\"."},
        {"a numeric version", R"({"product":"quillane-update","version":1,"url":")" + url + R"("})",
         "The record's \"version\" must be a string."},
        {"another host", R"({"product":"quillane-update","version":"1.0","url":"https://x.test/quillane/downloads/Q.pkg"})",
         "The record's \"url\" must be https://dl.maker.test/quillane/downloads/<name>.pkg."},
        {"too long", R"({"product":"quillane-update","version":"1.0","url":")" + url + R"(","n":")" +
                         std::string(12300, 'n') + R"("})",
         "The version record is too long: its Base64 text exceeds 16384 bytes."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(thrownMessage([&] { quil::checkRecordForPublishing(c.record, host); }), c.error ? c.error : kNoError);
    }
}

// Runs the built signing tool through the shell twice: once to write the public key, then to sign
// the record. The public key must equal the trusted one, and the envelope must verify back to the
// same JSON.
TEST(UpdateSigner, TheToolsEnvelopeVerifiesWithTheKeyItWrites) {
    ScratchDir dir;
    writeBytes(dir / "private.pem", std::vector<std::uint8_t>(trustedKey().pem.begin(), trustedKey().pem.end()));
    const std::string record = recordText("1.0", installerUrl("1.0"));
    writeBytes(dir / "record.json", std::vector<std::uint8_t>(record.begin(), record.end()));
    // QUIL_SIGN_TOOL is the tool's path, set at build time.
    const std::string tool = QUIL_SIGN_TOOL;
    // Each path is wrapped in single quotes so the shell keeps it as one argument even if it
    // contains spaces.
    ASSERT_EQ(std::system(("'" + tool + "' --key '" + dir / "private.pem" + "' --public-out '" + dir / "public.der" +
                           "'").c_str()),
              0);
    ASSERT_EQ(std::system(("'" + tool + "' --key '" + dir / "private.pem" + "' --record '" + dir / "record.json" +
                           "' --out '" + dir / "stable.json" + "'").c_str()),
              0);
    EXPECT_EQ(readText(dir / "public.der"), trustedPublicDer());
    const auto verified = quil::signedPayload(nlohmann::json::parse(readText(dir / "stable.json")),
                                              readText(dir / "public.der"));
    ASSERT_TRUE(verified.has_value());
    EXPECT_EQ(*verified, nlohmann::json::parse(record));
    // A record the plug-in would refuse is not signed at all.
    const std::string bad = recordText("1.0", "http://" + downloadHost() + "/quillane/downloads/Q.pkg");
    writeBytes(dir / "bad.json", std::vector<std::uint8_t>(bad.begin(), bad.end()));
    EXPECT_NE(std::system(("'" + tool + "' --key '" + dir / "private.pem" + "' --record '" + dir / "bad.json" +
                           "' --out '" + dir / "bad-out.json' 2>/dev/null").c_str()),
              0);
    // The refusal comes before any output file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "bad-out.json"));
}

}  // namespace
