#pragma once
// The signed envelope the update endpoint answers with, and its verification.
//
//   {"payload": "<Base64 of the version record's UTF-8 JSON text>",
//    "signature": "<Base64 of an RSASSA-PKCS1-v1_5 SHA-256 signature>"}
//
// The signature covers the bytes of the "payload" string itself (the Base64
// text as UTF-8), not the decoded record, so what is verified is exactly what
// was received.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quil {

// Why an envelope was refused, in the order the checks run.
enum class EnvelopeVerdict {
    Verified,
    NotEnvelope,        // not an object, or "payload" / "signature" missing or not strings
    NoKey,              // no key data
    BadSignatureText,   // "signature" is not Base64
    PayloadTooLong,     // "payload" longer than kMaxPayloadBytes: refused before the key is used
    BadKey,             // not a DER SubjectPublicKeyInfo of an RSA key of at least 2048 bits
    BadSignature,       // the signature does not verify over the payload text
    BadRecord,          // the payload is not Base64 of a JSON object
};

struct EnvelopeCheck {
    EnvelopeVerdict verdict = EnvelopeVerdict::NotEnvelope;
    nlohmann::json record;  // the decoded version record when Verified, else null
};

// Runs every check on `envelope` with `key` (the DER bytes of the public key;
// nothing when the key file is missing) and stops at the first that fails.
EnvelopeCheck checkEnvelope(const nlohmann::json& envelope, const std::optional<std::string>& key);

// The version record of a verified envelope (a JSON object), else nothing.
std::optional<nlohmann::json> signedPayload(const nlohmann::json& envelope, const std::optional<std::string>& key);

// The smallest RSA modulus accepted for a verification key, in bits.
inline constexpr int kMinKeyBits = 2048;

}  // namespace quil
