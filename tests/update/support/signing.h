#pragma once
// Keys and envelopes for the update tests, signed with the publishing tool's
// own code (tools/update_signer).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tools/update_signer/signer.h"

namespace quil::test {

// RSA keys made once per test program: the one the tests trust, another one
// (a stranger's), and their public halves as DER.
const SigningKey& trustedKey();
const SigningKey& strangerKey();
const std::string& trustedPublicDer();

// An RSA private key of `bits` in PEM, made now.
SigningKey makeKey(int bits);

// The DER public key of a new RSA key of `bits` (any size, unlike the tool's).
std::string publicDerOfNewKey(int bits);

// A version record: {"product": product, "version": version, "url": url}.
std::string recordText(const std::string& version, const std::string& url,
                       const std::string& product = "quillane-update");

// The host every test installer address names (this build's download host).
std::string downloadHost();
// "https://<download host>/quillane/downloads/Quillane-<version>.pkg".
std::string installerUrl(const std::string& version);

// The endpoint's document for `record`, signed with `key`.
std::string envelopeFor(const std::string& record, const SigningKey& key = trustedKey());

// The trusted public key written to a file of this test program's scratch folder.
std::string trustedKeyFile();

}  // namespace quil::test
