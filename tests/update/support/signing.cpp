/*
 * Makes RSA test keys with OpenSSL as PEM text or DER bytes, and builds version records and signed
 * envelopes through the signer's own functions. The trusted and stranger keys, the trusted DER and
 * the key file are function-local statics, made once per test program on first call and then
 * shared. The DER and the file both come from trustedKey, so they hold the public half of the key
 * that envelopeFor signs with by default.
 */
#include "update/support/signing.h"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "kit/file_bytes.h"
#include "kit/scratch_dir.h"
#include "update/settings.h"

namespace quil::test {

SigningKey makeKey(int bits) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // If key generation or BIO creation returned null, the short-circuit throws before
    // PEM_write_bio_PrivateKey can see a null pointer; the unique_ptr deleters free whichever did
    // succeed.
    if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("could not make a test key");
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, which has no terminating NUL, so the
    // string is built from the returned length and copied before the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return {std::string(data, static_cast<std::size_t>(size))};
}

std::string publicDerOfNewKey(int bits) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(static_cast<unsigned>(bits)), EVP_PKEY_free);
    unsigned char* der = nullptr;
    // i2d_PUBKEY allocates the output buffer itself because der starts null; after the bytes are
    // copied, that buffer is released with OPENSSL_free.
    const int size = key ? i2d_PUBKEY(key.get(), &der) : -1;
    if (size <= 0) throw std::runtime_error("could not make a test key");
    std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return out;
}

const SigningKey& trustedKey() {
    static const SigningKey key = makeKey(2048);
    return key;
}

const SigningKey& strangerKey() {
    static const SigningKey key = makeKey(2048);
    return key;
}

const std::string& trustedPublicDer() {
    static const std::string der = publicKeyDer(trustedKey());
    return der;
}

std::string recordText(const std::string& version, const std::string& url, const std::string& product) {
    return nlohmann::json{{"product", product}, {"version", version}, {"url", url}}.dump();
}

std::string downloadHost() { return kDownloadHost; }

std::string installerUrl(const std::string& version) {
    return "https://" + downloadHost() + "/quillane/downloads/Quillane-" + version + ".pkg";
}

std::string envelopeFor(const std::string& record, const SigningKey& key) { return signEnvelope(record, key); }

std::string trustedKeyFile() {
    // The lambda runs once, on the first call, so the file is written a single time and later
    // calls return the same path.
    static const std::string path = [] {
        const std::string p = scratchPath("signing-public.der");
        const std::string& der = trustedPublicDer();
        writeBytes(p, std::vector<std::uint8_t>(der.begin(), der.end()));
        return p;
    }();
    return path;
}

}  // namespace quil::test
