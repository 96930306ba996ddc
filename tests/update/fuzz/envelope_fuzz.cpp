// libFuzzer target for what the update check reads from the network: the
// endpoint's answer as a signed envelope, the version record inside a verified
// envelope, Base64, versions and installer addresses. The first input byte
// picks the path (modulo 5); the rest is the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "tools/update_signer/signer.h"
#include "update/base64.h"
#include "update/download_address.h"
#include "update/outcome.h"
#include "update/signed_payload.h"
#include "update/version.h"

namespace {

const char* const kHost = "dl.maker.test";

struct Keys {
    quil::SigningKey signing;
    std::string publicDer;
};

// One key pair for the whole run: the fuzzer's own "publisher".
const Keys& keys() {
    static const Keys k = [] {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(2048), EVP_PKEY_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!key || !bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
            std::abort();
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio.get(), &data);
        Keys made{{std::string(data, static_cast<std::size_t>(size))}, {}};
        made.publicDer = quil::publicKeyDer(made.signing);
        return made;
    }();
    return k;
}

void check(bool holds) {
    if (!holds) std::abort();
}

// What the check does with a verified record, plus the invariants of its answer.
void judge(const std::optional<nlohmann::json>& record) {
    const quil::UpdateOutcome o = quil::outcomeFor(true, 200, record, kHost);
    check(o.status != quil::UpdateStatus::Checking);
    check(o.alert.offersDownload == (o.status == quil::UpdateStatus::Available));
    check(o.downloadAddress.empty() == (o.status != quil::UpdateStatus::Available));
    if (o.status == quil::UpdateStatus::Available) check(quil::isDownloadAddress(o.downloadAddress, kHost));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {  // an endpoint answer, verified with a real key
        const nlohmann::json envelope = nlohmann::json::parse(input, nullptr, false);
        const std::optional<nlohmann::json> record = quil::signedPayload(envelope, keys().publicDer);
        check(!record);  // nothing unsigned verifies
        judge(record);
        break;
    }
    case 1: {  // a version record as a verified envelope would give it
        nlohmann::json record = nlohmann::json::parse(input, nullptr, false);
        judge(record.is_discarded() ? std::nullopt : std::optional<nlohmann::json>(std::move(record)));
        break;
    }
    case 2: {  // arbitrary payload text, correctly signed: the whole path to the record
        if (input.size() > 3000) break;  // keeps each run to one signature of a small message
        const std::string payload = quil::encodeBase64(input);
        const nlohmann::json envelope = {{"payload", payload},
                                         {"signature", quil::encodeBase64(quil::signBytes(payload, keys().signing))}};
        const quil::EnvelopeCheck got = quil::checkEnvelope(envelope, keys().publicDer);
        check(got.verdict == quil::EnvelopeVerdict::Verified || got.verdict == quil::EnvelopeVerdict::BadRecord ||
              got.verdict == quil::EnvelopeVerdict::PayloadTooLong);
        if (got.verdict == quil::EnvelopeVerdict::Verified) judge(got.record);
        break;
    }
    case 3: {  // Base64: decoding, and encoding round trips
        if (const std::optional<std::string> bytes = quil::decodeBase64(input))
            check(quil::encodeBase64(*bytes).size() == input.size());
        check(quil::decodeBase64(quil::encodeBase64(input)) == std::string(input));
        break;
    }
    default: {  // two versions split at the first NUL, and the input as an address
        const std::size_t cut = input.find('\0');
        const std::string_view a = input.substr(0, cut);
        const std::string_view b = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        const int ab = quil::compareVersions(a, b), ba = quil::compareVersions(b, a);
        check((ab > 0) == (ba < 0) && (ab == 0) == (ba == 0));
        check(quil::compareVersions(a, a) == 0);
        (void)quil::isDownloadAddress(input, kHost);
        break;
    }
    }
    return 0;
}
