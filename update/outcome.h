#pragma once
// What a finished check tells the user: the texts of the alert and, when a newer
// version is offered, the installer's address.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace quil {

// The alert as shown at one moment: a message, an informative text, and whether
// it has the second button "Download update" beside "Close".
struct UpdateAlert {
    std::string message;
    std::string informative;
    bool offersDownload = false;

    bool operator==(const UpdateAlert&) const = default;
};

// The four ends of a check.
enum class UpdateStatus {
    Checking,     // no answer yet
    UpToDate,     // "You're up to date"
    Available,    // a newer version, with its installer's address
    Invalid,      // a verified record with a bad version or address
    Unverified,   // anything else: "Could not verify update information"
};

struct UpdateOutcome {
    UpdateStatus status = UpdateStatus::Checking;
    UpdateAlert alert;
    std::string downloadAddress;  // set only when Available
};

// The alert while the request runs: "Checking for updates…" / "Installed version: 0.9.2".
UpdateOutcome checkingOutcome();

// The outcome of a request that ended: `answered` false for a transport error
// (including time-out, cancellation and an answer over the size limit),
// `httpStatus` the response's status, `record` the verified version record.
// Only a record whose "product" is "quillane-update" counts; its "version"
// must be a string and its "url" a string that passes isDownloadAddress with
// `downloadHost`; the version is newer when compareVersions puts it above the
// installed version.
UpdateOutcome outcomeFor(bool answered, long httpStatus, const std::optional<nlohmann::json>& record,
                         const std::string& downloadHost);

}  // namespace quil
