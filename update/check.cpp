#include "update/check.h"

#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "update/download_address.h"
#include "update/open_address.h"
#include "update/signed_payload.h"

namespace quil {

std::optional<UpdateOutcome> UpdateAnswer::poll() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

std::optional<UpdateOutcome> UpdateAnswer::waitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return outcome_.has_value(); });
    return outcome_;
}

UpdateOutcome UpdateAnswer::wait() const {
    std::unique_lock lock(mutex_);
    arrived_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
}

void UpdateAnswer::onArrival(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void UpdateAnswer::deliver(UpdateOutcome outcome) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        outcome_ = std::move(outcome);
        wake = wake_;
    }
    arrived_.notify_all();
    if (wake) wake();
}

std::optional<std::string> readKeyFile(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<std::size_t>(info.st_size) <= kMaxKeyFileBytes) {
        std::string data(static_cast<std::size_t>(info.st_size), '\0');
        std::size_t got = 0;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == data.size()) bytes = std::move(data);
    }
    ::close(fd);
    return bytes;
}

UpdateSettings updateSettings(const std::string& resourcePath) {
    UpdateSettings s;
    if (!resourcePath.empty()) s.keyPath = resourcePath + "/" + kUpdateKeyFileName;
    s.openAddress = [](const std::string& address) { return openInBrowser(address); };
    return s;
}

UpdateCheckResult checkUpdates(const std::string& resourcePath, UpdatePresenter& presenter) {
    return checkUpdates(updateSettings(resourcePath), presenter);
}

UpdateCheckResult checkUpdates(const UpdateSettings& settings, UpdatePresenter& presenter) {
    presenter.open(checkingOutcome().alert);

    UpdateCheckResult result;
    UpdateAnswer answer;
    Fetch fetch({settings.endpoint, settings.caFile, settings.timeout, kMaxAnswerBytes});

    // The completion: verification and the outcome, off the presenter's thread.
    FetchResult got;
    std::thread worker([&] {
        try {
            got = fetch.run();
            if (got.end == FetchEnd::Cancelled) return;  // the alert is closed: nobody to tell
            nlohmann::json envelope;
            if (got.end == FetchEnd::Answered && !got.body.empty())
                envelope = nlohmann::json::parse(got.body, nullptr, /*allow_exceptions=*/false);
            const std::optional<nlohmann::json> record = signedPayload(envelope, readKeyFile(settings.keyPath));
            answer.deliver(outcomeFor(got.end == FetchEnd::Answered, got.status, record, settings.downloadHost));
        } catch (...) {
            // Out of memory: the same answer as any other failure.
            answer.deliver(outcomeFor(false, 0, std::nullopt, settings.downloadHost));
        }
    });
    // Closing the alert (or a presenter that throws) cancels the request; the
    // worker is joined on every path before anything else happens.
    struct Join {
        Fetch& fetch;
        std::thread& worker;
        void now() {
            if (!worker.joinable()) return;
            fetch.cancel();
            worker.join();
        }
        ~Join() { now(); }
    } join{fetch, worker};

    result.button = presenter.run(answer);
    // What the presenter could have shown when it returned.
    const std::optional<UpdateOutcome> shown = answer.poll();
    join.now();
    result.outcome = shown ? *shown : checkingOutcome();
    result.fetchEnd = got.end;
    result.detail = got.detail;

    // The address is opened only when the presenter offered it (it had the
    // outcome), the user asked for it, and it passes the rules once more.
    if (result.button == UpdateButton::Download && result.outcome.status == UpdateStatus::Available &&
        isDownloadAddress(result.outcome.downloadAddress, settings.downloadHost) && settings.openAddress)
        result.opened = settings.openAddress(result.outcome.downloadAddress);
    return result;
}

}  // namespace quil
