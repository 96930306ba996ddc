#pragma once
// The whole update check: an alert that opens at once, the request on a thread
// of the check's own, the answer shown in place, and the installer's address
// opened when the user asks for it.
//
// Threads: checkUpdates runs on the calling (user-interface) thread, and so do
// every presenter call and the opening of the address. The request, the key
// file read and the verification run on one worker thread that the check starts
// and joins before it returns: nothing outlives the call. The presenter sees
// the worker's result only through UpdateAnswer.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "update/fetch.h"
#include "update/outcome.h"

namespace quil {

// Hands the outcome from the request's thread to the presenter's.
class UpdateAnswer {
public:
    // The outcome once the request has ended, else nothing; never blocks.
    std::optional<UpdateOutcome> poll() const;
    // Blocks until the outcome is there or `timeout` has passed.
    std::optional<UpdateOutcome> waitFor(std::chrono::milliseconds timeout) const;
    // Blocks until the outcome is there.
    UpdateOutcome wait() const;
    // `wake` runs on the request's thread when the outcome arrives (for example
    // to post an empty event to a window's loop); it must be safe to call from
    // there and must not call back into this object. Set it before running.
    void onArrival(std::function<void()> wake);

    // For the check itself: stores the outcome and wakes the presenter.
    void deliver(UpdateOutcome outcome);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::optional<UpdateOutcome> outcome_;
    std::function<void()> wake_;
};

enum class UpdateButton { Close, Download };

// Whatever shows the alert: a window, the command line, the plug-in's
// persistent message. Called on the checking thread only.
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // Shows `alert` at once ("Checking for updates…"), before the request starts.
    virtual void open(const UpdateAlert& alert) = 0;
    // Runs the alert until the user closes it: shows the outcome in place when
    // `answer` has it (the alert gains "Download update" when it offers one)
    // and returns the button pressed. Returning while the request runs
    // cancels it. A presenter without a user waits for the outcome and returns
    // Close.
    virtual UpdateButton run(UpdateAnswer& answer) = 0;
};

struct UpdateSettings {
    std::string endpoint = kUpdateEndpoint;
    std::string downloadHost = kDownloadHost;
    std::string keyPath;  // the DER public key file; a missing or unreadable file means no key
    std::string caFile;   // trusted CA certificates instead of the system's (test servers); empty: the system's
    std::chrono::milliseconds timeout{15000};
    // Opens an address that passed the download-address rules; returns whether it did.
    std::function<bool(const std::string& address)> openAddress;
};

// The settings of a plug-in's check: the built-in endpoint and host, the key
// file of `resourcePath` (the bundle's resource folder), xdg-open.
UpdateSettings updateSettings(const std::string& resourcePath);

struct UpdateCheckResult {
    UpdateOutcome outcome;        // the last outcome the presenter could see (Checking when none)
    UpdateButton button = UpdateButton::Close;
    bool opened = false;          // the installer's address was handed to openAddress
    FetchEnd fetchEnd = FetchEnd::Cancelled;
    std::string detail;           // the request's failure, for the command line
};

// Runs one check with `presenter` and returns when the user has closed it.
// Never throws for anything the network, the endpoint or the key file does;
// an exception from the presenter passes through after the request has been
// cancelled and its thread joined.
UpdateCheckResult checkUpdates(const UpdateSettings& settings, UpdatePresenter& presenter);

// The plug-in's check: updateSettings(resourcePath) with `presenter`.
UpdateCheckResult checkUpdates(const std::string& resourcePath, UpdatePresenter& presenter);

// The key file's bytes when it is a regular file of at most kMaxKeyFileBytes, else nothing.
std::optional<std::string> readKeyFile(const std::string& path);

}  // namespace quil
