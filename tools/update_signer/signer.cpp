/*
 * Signs update records with an RSA key held as PEM text, using OpenSSL. Each entry point reloads
 * the key through loadKey, which rejects anything that is not an RSA private key of at least
 * kMinKeyBits. signEnvelope Base64-encodes the record and signs that Base64 text with SHA-256 and
 * PKCS#1 v1.5 padding, putting both into a JSON object. checkRecordForPublishing checks the
 * record's fields and encoded size, and main calls it before signEnvelope.
 */
#include "tools/update_signer/signer.h"

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "update/base64.h"
#include "update/download_address.h"
#include "update/settings.h"
#include "update/signed_payload.h"

namespace quil {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key loadKey(const SigningKey& key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key.pem.data(), static_cast<int>(key.pem.size())),
                                                   BIO_free);
    Key pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Clears the error queue so a failed parse leaves no OpenSSL errors behind for later calls;
    // the message thrown below stands alone.
    ERR_clear_error();
    if (!pkey || !EVP_PKEY_is_a(pkey.get(), "RSA"))
        throw std::runtime_error("The signing key is not an unencrypted RSA private key in PEM.");
    if (EVP_PKEY_get_bits(pkey.get()) < kMinKeyBits)
        throw std::runtime_error("The signing key is shorter than 2048 bits.");
    return pkey;
}

}  // namespace

std::string signBytes(std::string_view message, const SigningKey& key) {
    const Key pkey = loadKey(key);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_PKEY_CTX* keyCtx = nullptr;
    std::size_t size = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(message.data());
    // The first EVP_DigestSign call, with a null buffer, only reports the maximum signature size.
    if (!ctx || EVP_DigestSignInit(ctx.get(), &keyCtx, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(keyCtx, RSA_PKCS1_PADDING) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &size, data, message.size()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("Could not sign with this key.");
    }
    std::string signature(size, '\0');
    // The second call writes the signature and updates size to its actual length, which resize
    // then trims to.
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data, message.size()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("Could not sign with this key.");
    }
    signature.resize(size);
    return signature;
}

std::string publicKeyDer(const SigningKey& key) {
    const Key pkey = loadKey(key);
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates the DER buffer because *der is null; the buffer is freed with
    // OPENSSL_free after it is copied.
    const int size = i2d_PUBKEY(pkey.get(), &der);
    if (size <= 0) throw std::runtime_error("Could not write the public key.");
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
}

std::string signEnvelope(std::string_view recordText, const SigningKey& key) {
    const std::string payload = encodeBase64(recordText);
    // The signature covers the Base64 text, not the raw record, so a verifier checks the payload
    // string exactly as sent.
    const nlohmann::json envelope = {{"payload", payload}, {"signature", encodeBase64(signBytes(payload, key))}};
    return envelope.dump();
}

void checkRecordForPublishing(std::string_view recordText, const std::string& downloadHost) {
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and fails
    // the first check.
    const nlohmann::json record = nlohmann::json::parse(recordText, nullptr, false);
    if (!record.is_object()) throw std::runtime_error("The version record is not a JSON object.");
    // Absent members become null, so the checks below report them as wrong instead of throwing on
    // lookup.
    const auto member = [&](const char* name) { return record.contains(name) ? record[name] : nlohmann::json(); };
    // A json compared with a string literal is false for any non-string, so a numeric product also
    // fails here.
    if (member("product") != "quillane-update")
        throw std::runtime_error("The record's \"product\" must be \"quillane-update\".");
    if (!member("version").is_string()) throw std::runtime_error("The record's \"version\" must be a string.");
    if (!member("url").is_string() || !isDownloadAddress(member("url").get<std::string>(), downloadHost))
        throw std::runtime_error("The record's \"url\" must be https://" + downloadHost +
                                 "/quillane/downloads/<name>.pkg.");
    // The limit applies to the encoded text, which is about four bytes for every three bytes of
    // record.
    if (encodeBase64(recordText).size() > kMaxPayloadBytes)
        throw std::runtime_error("The version record is too long: its Base64 text exceeds 16384 bytes.");
}

}  // namespace quil
