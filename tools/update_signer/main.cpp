// quil_update_sign: makes the update endpoint's document.
//
//   quil_update_sign --key PRIVATE.pem [--record RECORD.json] [--out stable.json]
//   quil_update_sign --key PRIVATE.pem --public-out signing-public.der
//
// The record (stdin without --record) is checked as the plug-in would check it
// against this build's download host, then signed over its Base64 text. The
// private key stays where the publisher keeps it; it is only read.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tools/update_signer/signer.h"
#include "update/settings.h"

namespace {

const char* const kUsage =
    "usage: quil_update_sign --key PRIVATE.pem [--record RECORD.json] [--out FILE]\n"
    "       quil_update_sign --key PRIVATE.pem --public-out signing-public.der\n"
    "  signs a version record ({\"product\": \"quillane-update\", \"version\": ..., \"url\": ...})\n"
    "  for the update endpoint, or writes the public key the bundle verifies with\n";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + path + ".");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
        throw std::runtime_error("Cannot write " + path + ".");
}

}  // namespace

int main(int argc, char** argv) {
    std::string keyPath, recordPath, outPath, publicOut;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option given last without a value falls through to the unknown-option error.
        const bool hasValue = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A repeated option keeps its last value.
        if (a == "--key" && hasValue) keyPath = argv[++i];
        else if (a == "--record" && hasValue) recordPath = argv[++i];
        else if (a == "--out" && hasValue) outPath = argv[++i];
        else if (a == "--public-out" && hasValue) publicOut = argv[++i];
        else {
            std::fprintf(stderr, "quil_update_sign: unknown option \"%s\"\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (keyPath.empty()) {
        std::fprintf(stderr, "quil_update_sign: --key is required\n%s", kUsage);
        return 2;
    }
    try {
        const quil::SigningKey key{readFile(keyPath)};
        // --public-out takes precedence: the key is still loaded and checked, its public half is
        // written, and --record and --out are ignored.
        if (!publicOut.empty()) {
            writeFile(publicOut, quil::publicKeyDer(key));
            return 0;
        }
        std::string record;
        if (recordPath.empty()) {
            std::ostringstream in;
            in << std::cin.rdbuf();
            record = in.str();
        } else {
            record = readFile(recordPath);
        }
        // Throws before signing when the record fails a check, so nothing is written for a bad
        // record.
        quil::checkRecordForPublishing(record, quil::kDownloadHost);
        // The newline is added after signing, so it lies outside the signed payload.
        const std::string envelope = quil::signEnvelope(record, key) + "\n";
        if (outPath.empty()) std::fputs(envelope.c_str(), stdout);
        else writeFile(outPath, envelope);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quil_update_sign: %s\n", e.what());
        return 1;
    }
}
