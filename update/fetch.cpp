/*
 * Runs one HTTPS GET through a libcurl easy handle that is driven by a multi handle owned by the
 * Fetch object, so that cancel() on another thread can wake a waiting poll. run() sets up a
 * Transfer on its stack, which is shared with two callbacks: receive collects the body up to the
 * limit and progress reads the cancel flag. The loop performs, reads completion messages and polls
 * until the transfer is done or cancelled. It then maps libcurl's result to a FetchEnd.
 */
#include "update/fetch.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace quil {

namespace {

// libcurl's global initialisation, once per process and never undone: the host
// or another plug-in may use libcurl too, and its clean-up is not reference
// counted across libraries. CURL_GLOBAL_DEFAULT sets up only the TLS library.
void initialiseCurl() {
    // call_once keeps concurrent Fetch constructions from initialising libcurl twice.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on run()'s stack; libcurl reaches it through the write and progress user pointers only
// while run() drives the transfer.
struct Transfer {
    std::string body;
    std::size_t maxBytes = 0;
    bool tooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The test subtracts rather than adds, so it cannot overflow: body.size() never exceeds
    // maxBytes. With maxBytes 100, 90 bytes held and 20 arriving, 20 > 10 marks the answer as too
    // large.
    if (n > t.maxBytes - t.body.size()) {
        t.tooLarge = true;
        return 0;  // libcurl stops the transfer with a write error
    }
    t.body.append(data, n);
    return n;
}

// Called by libcurl at least once a second and whenever data moves; a non-zero
// answer aborts the transfer.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

Fetch::Fetch(FetchRequest request) : request_(std::move(request)) {
    initialiseCurl();
    // A failed curl_multi_init leaves multi_ null, and run() then reports that it could not start.
    multi_ = curl_multi_init();
}

Fetch::~Fetch() {
    if (multi_) curl_multi_cleanup(multi_);
}

void Fetch::cancel() {
    cancelled_ = true;
    if (multi_) curl_multi_wakeup(multi_);  // thread-safe: ends a poll that waits
}

FetchResult Fetch::run() {
    FetchResult result;
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!multi_ || !easy) {
        result.detail = "could not start the request";
        return result;
    }
    Transfer transfer;
    transfer.maxBytes = request_.maxBytes;
    transfer.cancelled = &cancelled_;
    // Both headers ask any cache on the way not to answer from a stored copy.
    std::unique_ptr<curl_slist, ListFree> headers(
        curl_slist_append(curl_slist_append(nullptr, "Cache-Control: no-cache"), "Pragma: no-cache"));

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A 3xx is not followed, so it ends as Answered and carries its status.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request_.caFile.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, request_.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM or SIGPIPE handling in someone else's process
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout.count()));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.timeout.count()));
    // This lets libcurl refuse an answer whose announced length is too long, before any of it is
    // received; receive enforces the limit on the bytes that actually arrive.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.maxBytes));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    // libcurl copies string options, so the temporary string may be destroyed after this
    // statement.
    curl_easy_setopt(e, CURLOPT_USERAGENT, (std::string("Quillane/") + kInstalledVersion).c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);
    // The transfer-info callback, and with it cancellation by progress, runs only with progress
    // meters enabled.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    curl_multi_add_handle(multi_, e);
    CURLcode code = CURLE_OK;
    bool done = false;
    while (!done && !cancelled_) {
        int running = 0;
        // A multi-handle failure is recorded as CURLE_FAILED_INIT, which ends as Failed below.
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            code = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        // All queued messages are drained; the one handle's CURLMSG_DONE carries the transfer's
        // result.
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                code = msg->data.result;
                done = true;
            }
        }
        // Waits up to a second for socket activity; cancel()'s wakeup ends the wait early.
        if (!done && !cancelled_) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    // The handle leaves the multi before the unique_ptr frees it on return.
    curl_multi_remove_handle(multi_, e);

    // A cancel that arrives after the transfer has finished with another code keeps the real
    // result: CURLE_OK still gives Answered.
    if (cancelled_ && (!done || code == CURLE_ABORTED_BY_CALLBACK)) {
        result.end = FetchEnd::Cancelled;
        result.detail = "cancelled";
        return result;
    }
    if (code == CURLE_OK) {
        result.end = FetchEnd::Answered;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &result.status);
        result.body = std::move(transfer.body);
        return result;
    }
    result.detail = curl_easy_strerror(code);
    // receive's refusal reaches libcurl as a write error, so the tooLarge flag is what tells that
    // case apart from other failures.
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) result.end = FetchEnd::TooLarge;
    else if (code == CURLE_OPERATION_TIMEDOUT) result.end = FetchEnd::TimedOut;
    else result.end = FetchEnd::Failed;
    return result;
}

}  // namespace quil
