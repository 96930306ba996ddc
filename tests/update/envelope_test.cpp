// Verification of the signed envelope: what is accepted, and at which check
// everything else stops.
#include <gtest/gtest.h>
#include <openssl/err.h>

#include "update/base64.h"
#include "update/settings.h"
#include "update/signed_payload.h"
#include "update/support/signing.h"

namespace {

using nlohmann::json;
using quil::EnvelopeVerdict;
using namespace quil::test;

json envelope(const std::string& payload, const std::string& signature) {
    return {{"payload", payload}, {"signature", signature}};
}

// An envelope whose payload is Base64 of `record`, signed over that text.
json signedOver(const std::string& record, const quil::SigningKey& key = trustedKey()) {
    const std::string payload = quil::encodeBase64(record);
    return envelope(payload, quil::encodeBase64(quil::signBytes(payload, key)));
}

// A record padded with an ignored member so that its Base64 text is exactly
// `size` bytes (a multiple of 4).
std::string recordOfPayloadSize(std::size_t size) {
    const std::string head = R"({"product":"quillane-update","version":"1.0","url":")" + installerUrl("1.0") +
                             R"(","notes":")";
    const std::size_t bytes = size / 4 * 3;
    return head + std::string(bytes - head.size() - 2, 'n') + "\"}";
}

TEST(UpdateEnvelope, VerdictsInCheckingOrder) {
    const std::string record = recordText("1.0", installerUrl("1.0"));
    const json good = signedOver(record);
    const std::string payload = good["payload"];
    const std::string signature = good["signature"];
    std::string flipped = *quil::decodeBase64(signature);
    flipped[flipped.size() / 2] ^= 0x01;

    // A 16,385-byte payload, signed correctly: refused on its length, before the
    // key is even imported (a broken key would otherwise say BadKey).
    const std::string longPayload = quil::encodeBase64(recordOfPayloadSize(16384)) + "=";
    const json tooLong = envelope(longPayload, quil::encodeBase64(quil::signBytes(longPayload, trustedKey())));
    const json longest = signedOver(recordOfPayloadSize(16384));
    ASSERT_EQ(longest["payload"].get<std::string>().size(), quil::kMaxPayloadBytes);
    ASSERT_EQ(longPayload.size(), quil::kMaxPayloadBytes + 1);

    // Signed over the decoded record bytes instead of the Base64 text.
    const json overRecord = envelope(payload, quil::encodeBase64(quil::signBytes(record, trustedKey())));

    const std::string der = trustedPublicDer();
    const std::string shortKeyDer = publicDerOfNewKey(1024);
    const std::string foreignDer = quil::publicKeyDer(strangerKey());
    const std::string notJson = quil::encodeBase64("{not json");
    const std::string array = quil::encodeBase64("[1,2]");

    struct Case {
        const char* why;
        json env;
        std::optional<std::string> key;
        EnvelopeVerdict want;
    };
    const Case cases[] = {
        {"a good envelope", good, der, EnvelopeVerdict::Verified},
        {"the longest payload", longest, der, EnvelopeVerdict::Verified},
        {"not an object", json::array({payload, signature}), der, EnvelopeVerdict::NotEnvelope},
        {"no document at all", json(), der, EnvelopeVerdict::NotEnvelope},
        {"payload missing", json{{"signature", signature}}, der, EnvelopeVerdict::NotEnvelope},
        {"signature a number", json{{"payload", payload}, {"signature", 5}}, der, EnvelopeVerdict::NotEnvelope},
        {"payload an object", json{{"payload", json::parse(record)}, {"signature", signature}}, der,
         EnvelopeVerdict::NotEnvelope},
        {"no key file", good, std::nullopt, EnvelopeVerdict::NoKey},
        {"signature not Base64", envelope(payload, "!!!!"), der, EnvelopeVerdict::BadSignatureText},
        {"16,385-byte payload with a broken key", tooLong, std::string("garbage"), EnvelopeVerdict::PayloadTooLong},
        {"16,385-byte payload with the right key", tooLong, der, EnvelopeVerdict::PayloadTooLong},
        {"an empty key file", good, std::string(), EnvelopeVerdict::BadKey},
        {"a key that is not DER", good, std::string("-----BEGIN PUBLIC KEY-----"), EnvelopeVerdict::BadKey},
        {"a key with bytes after it", good, der + "x", EnvelopeVerdict::BadKey},
        {"a 1024-bit key", good, shortKeyDer, EnvelopeVerdict::BadKey},
        {"another key", good, foreignDer, EnvelopeVerdict::BadSignature},
        {"signed by a stranger", signedOver(record, strangerKey()), der, EnvelopeVerdict::BadSignature},
        {"one bit of the signature changed", envelope(payload, quil::encodeBase64(flipped)), der,
         EnvelopeVerdict::BadSignature},
        {"payload changed after signing", envelope(quil::encodeBase64(recordText("9.9", installerUrl("9.9"))),
                                                   signature),
         der, EnvelopeVerdict::BadSignature},
        {"signed over the decoded record", overRecord, der, EnvelopeVerdict::BadSignature},
        {"empty signature", envelope(payload, ""), der, EnvelopeVerdict::BadSignature},
        {"signed payload that is not Base64", [&] {
             const std::string text = "not base64!";
             return envelope(text, quil::encodeBase64(quil::signBytes(text, trustedKey())));
         }(),
         der, EnvelopeVerdict::BadRecord},
        {"signed payload that is not JSON", envelope(notJson, quil::encodeBase64(quil::signBytes(notJson, trustedKey()))),
         der, EnvelopeVerdict::BadRecord},
        {"signed payload that is an array", envelope(array, quil::encodeBase64(quil::signBytes(array, trustedKey()))),
         der, EnvelopeVerdict::BadRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::EnvelopeCheck got = quil::checkEnvelope(c.env, c.key);
        EXPECT_EQ(static_cast<int>(got.verdict), static_cast<int>(c.want));
        const std::optional<json> record = quil::signedPayload(c.env, c.key);
        EXPECT_EQ(record.has_value(), c.want == EnvelopeVerdict::Verified);
        if (c.want == EnvelopeVerdict::Verified) {
            EXPECT_TRUE(record->is_object());
            EXPECT_EQ((*record)["product"], "quillane-update");
        }
    }
    EXPECT_EQ(*quil::signedPayload(good, der), json::parse(record)) << "the record as signed";
}

// The payload string is taken as received: a JSON escape in it (\u0041 for
// 'A') is part of the text the signature covers once decoded by the JSON
// reader, exactly as the endpoint meant it.
TEST(UpdateEnvelope, VerifiesThePayloadStringAsTheJsonReaderGivesIt) {
    const std::string record = recordText("1.0", installerUrl("1.0"));
    const json good = signedOver(record);
    std::string text = good.dump();
    const std::size_t at = text.find("\"payload\":\"") + 11;
    ASSERT_EQ(text[at], 'e');  // Base64 of '{"' starts with "ey"
    text.replace(at, 1, "\\u0065");
    EXPECT_TRUE(quil::signedPayload(json::parse(text), trustedPublicDer()).has_value());
}

// The OpenSSL error queue of the calling thread (the host's, in the plug-in)
// is left as it was, whatever was refused.
TEST(UpdateEnvelope, LeavesNoErrorsQueued) {
    const json good = signedOver(recordText("1.0", installerUrl("1.0")));
    for (const std::string& key : {std::string("garbage"), quil::publicKeyDer(strangerKey())}) {
        EXPECT_FALSE(quil::signedPayload(good, key).has_value());
        EXPECT_EQ(ERR_peek_error(), 0ul);
    }
}

}  // namespace
