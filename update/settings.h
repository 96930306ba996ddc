#pragma once
// What the update check compares with, where it asks and what it trusts. The
// endpoint and the download host are build settings of whoever publishes updates
// (see update/CMakeLists.txt); the key is a file of the bundle's resource folder.
#include <cstddef>

namespace quil {

// The version this build is; offered versions are compared with it.
inline constexpr const char* kInstalledVersion = "0.9.2";

// "https://<maker host>/quillane/updates/stable.json".
extern const char* const kUpdateEndpoint;

// The only host an installer address may name.
extern const char* const kDownloadHost;

// The verification key's file name in the bundle's resource folder: a DER
// SubjectPublicKeyInfo holding an RSA key.
inline constexpr const char* kUpdateKeyFileName = "signing-public.der";

// Base64 text of a version record longer than this is refused before its
// signature is looked at.
inline constexpr std::size_t kMaxPayloadBytes = 16384;

// Most bytes of an endpoint answer the request accepts; the transfer stops as
// soon as an answer grows past it. Room for the longest payload, a signature of
// an RSA key of up to 16384 bits in Base64 (2732 bytes) and the JSON around them.
inline constexpr std::size_t kMaxAnswerBytes = 32768;

// Most bytes read from the key file (a 16384-bit RSA key is about 2.1 KB).
inline constexpr std::size_t kMaxKeyFileBytes = 16384;

}  // namespace quil
