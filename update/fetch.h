#pragma once
// One HTTPS GET of the update endpoint, cancellable from another thread.
//
// HTTPS only (also for redirects, which are never followed: a 3xx is an answer
// like any other non-200), peers verified against the system's trust store (or
// the given CA file), no cache, no content decoding, the answer refused as
// soon as it grows past its size limit, a time-out for the whole transfer,
// and no signal handler or process-wide setting touched.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "update/settings.h"

typedef void CURLM;  // libcurl's multi handle; only fetch.cpp sees inside

namespace quil {

struct FetchRequest {
    std::string url;
    std::string caFile;  // a PEM file of trusted CA certificates instead of the system's; empty: the system's
    std::chrono::milliseconds timeout{15000};
    std::size_t maxBytes = kMaxAnswerBytes;
};

enum class FetchEnd {
    Answered,   // a complete HTTP response (any status)
    Failed,     // connection, TLS, protocol or address failure, or a dropped answer
    TimedOut,
    TooLarge,   // the body grew past maxBytes (or announced more)
    Cancelled,
};

struct FetchResult {
    FetchEnd end = FetchEnd::Failed;
    long status = 0;      // HTTP status when Answered
    std::string body;     // the body when Answered
    std::string detail;   // libcurl's description of a failure, for the command line
};

class Fetch {
public:
    explicit Fetch(FetchRequest request);
    ~Fetch();
    Fetch(const Fetch&) = delete;
    Fetch& operator=(const Fetch&) = delete;

    // Runs the transfer on the calling thread and returns when it ends; once.
    FetchResult run();

    // From any thread, before, during or after run(): run() ends promptly with
    // Cancelled (unless it had already ended).
    void cancel();

private:
    FetchRequest request_;
    std::atomic<bool> cancelled_{false};
    CURLM* multi_ = nullptr;
};

}  // namespace quil
