/*
 * Checks a signed update envelope in a fixed order: its shape, whether a key was given, the
 * signature's Base64, the payload length, the key import, the RSA SHA-256 verification, and
 * finally decoding and parsing the payload. The first failure returns its verdict with a null
 * record. An ErrorQueueMark spans every OpenSSL call, so refusals leave the thread's OpenSSL error
 * queue as it was. signedPayload reduces the result to an optional record.
 */
#include "update/signed_payload.h"

#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "update/base64.h"
#include "update/settings.h"

namespace quil {

namespace {

// These deleters let unique_ptr free the OpenSSL key and digest context on every return path.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// The RSA public key in `der` (a SubjectPublicKeyInfo filling all of it), or null.
Key importKey(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* const end = p + der.size();
    Key key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    // d2i_PUBKEY advances p past what it parsed, so p != end refuses a key followed by trailing
    // bytes.
    if (!key || p != end) return nullptr;
    // EVP_PKEY_get_bits gives the RSA modulus size; a 1024-bit key fails here against kMinKeyBits
    // of 2048.
    if (!EVP_PKEY_is_a(key.get(), "RSA") || EVP_PKEY_get_bits(key.get()) < kMinKeyBits) return nullptr;
    return key;
}

bool verifies(EVP_PKEY* key, const std::string& message, const std::string& signature) {
    std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    // The key context is set by EVP_DigestVerifyInit and is freed along with ctx, so it is not
    // freed here.
    EVP_PKEY_CTX* keyCtx = nullptr;  // owned by ctx
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, key) != 1) return false;
    if (EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1) return false;
    // Only a return of 1 counts; 0 (mismatch) and negative values (errors) both become false.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

EnvelopeCheck refused(EnvelopeVerdict verdict) { return {verdict, nullptr}; }

// Whatever OpenSSL queues about a refused key or signature is dropped, so that
// the calling thread's error queue (the host's, in the plug-in) is as it was.
struct ErrorQueueMark {
    ErrorQueueMark() { ERR_set_mark(); }
    ~ErrorQueueMark() { ERR_pop_to_mark(); }
    ErrorQueueMark(const ErrorQueueMark&) = delete;
    ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

}  // namespace

EnvelopeCheck checkEnvelope(const nlohmann::json& envelope, const std::optional<std::string>& key) {
    if (!envelope.is_object()) return refused(EnvelopeVerdict::NotEnvelope);
    const auto payload = envelope.find("payload");
    const auto signatureText = envelope.find("signature");
    if (payload == envelope.end() || !payload->is_string() || signatureText == envelope.end() ||
        !signatureText->is_string())
        return refused(EnvelopeVerdict::NotEnvelope);
    if (!key) return refused(EnvelopeVerdict::NoKey);

    // The message is the payload string's UTF-8 bytes, exactly as received.
    const std::string& message = payload->get_ref<const std::string&>();
    const std::optional<std::string> signature = decodeBase64(signatureText->get_ref<const std::string&>());
    if (!signature) return refused(EnvelopeVerdict::BadSignatureText);
    // Length is checked before any key work; a 16385-byte payload is refused as PayloadTooLong.
    if (message.size() > kMaxPayloadBytes) return refused(EnvelopeVerdict::PayloadTooLong);

    const ErrorQueueMark mark;
    const Key imported = importKey(*key);
    if (!imported) return refused(EnvelopeVerdict::BadKey);
    if (!verifies(imported.get(), message, *signature)) return refused(EnvelopeVerdict::BadSignature);

    // The payload is decoded only after it verifies, so only signed bytes reach the JSON parser.
    const std::optional<std::string> recordText = decodeBase64(message);
    if (!recordText) return refused(EnvelopeVerdict::BadRecord);
    // With exceptions off, malformed text yields a discarded value, which fails is_object and
    // becomes BadRecord.
    nlohmann::json record = nlohmann::json::parse(*recordText, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object()) return refused(EnvelopeVerdict::BadRecord);
    return {EnvelopeVerdict::Verified, std::move(record)};
}

std::optional<nlohmann::json> signedPayload(const nlohmann::json& envelope, const std::optional<std::string>& key) {
    EnvelopeCheck check = checkEnvelope(envelope, key);
    if (check.verdict != EnvelopeVerdict::Verified) return std::nullopt;
    return std::move(check.record);
}

}  // namespace quil
