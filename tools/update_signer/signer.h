#pragma once
// The publishing side of the update check: signatures and envelopes that the
// plug-in's verification accepts. Failures throw std::runtime_error with a
// message for the person publishing.
#include <string>
#include <string_view>

namespace quil {

// An RSA private key in PEM (PKCS #8 or traditional), unencrypted. The key is
// loaded for each call and freed after it.
struct SigningKey {
    std::string pem;
};

// The RSASSA-PKCS1-v1_5 SHA-256 signature of `message` (raw bytes).
std::string signBytes(std::string_view message, const SigningKey& key);

// The DER SubjectPublicKeyInfo of the key's public half: the file the bundle
// ships as signing-public.der.
std::string publicKeyDer(const SigningKey& key);

// The endpoint's document for `recordText` (the version record's JSON text):
// {"payload": Base64(recordText), "signature": Base64(signBytes(payload text))}.
std::string signEnvelope(std::string_view recordText, const SigningKey& key);

// Refuses (throws) a record the plug-in would not accept from a valid
// signature: not a JSON object, "product" other than "quillane-update",
// "version" or "url" not strings, an address outside the download area of
// `downloadHost`, or a payload over the size limit.
void checkRecordForPublishing(std::string_view recordText, const std::string& downloadHost);

}  // namespace quil
