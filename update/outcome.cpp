/*
 * Turns the request's end, its HTTP status and the verified record into one of the statuses
 * Unverified, Invalid, Available or UpToDate, each with its alert texts. The checks run in order:
 * a 200 answer with the right product, then string version and url members with an address that
 * passes the download rules, then a version comparison. Only Available carries an address.
 */
#include "update/outcome.h"

#include "update/download_address.h"
#include "update/settings.h"
#include "update/version.h"

namespace quil {

namespace {

const std::string kInstalledLine = std::string("Installed version: ") + kInstalledVersion;
// A default-constructed json is null; member returns a reference to it when the name is absent.
const nlohmann::json kAbsent;

// The record's member `name`, or null when it has none.
const nlohmann::json& member(const nlohmann::json& record, const char* name) {
    const auto found = record.find(name);
    return found == record.end() ? kAbsent : *found;
}

}  // namespace

UpdateOutcome checkingOutcome() {
    return {UpdateStatus::Checking, {"Checking for updates\u2026", kInstalledLine, false}, ""};
}

UpdateOutcome outcomeFor(bool answered, long httpStatus, const std::optional<nlohmann::json>& record,
                         const std::string& downloadHost) {
    // member is reached only after is_object() has held; a non-string "product" compares unequal.
    const bool productMatches = record && record->is_object() && member(*record, "product") == "quillane-update";
    if (!answered || httpStatus != 200 || !productMatches)
        return {UpdateStatus::Unverified,
                {"Could not verify update information", "Your installed plugin is unchanged. Try again later.", false},
                ""};

    const nlohmann::json& version = member(*record, "version");
    const nlohmann::json& url = member(*record, "url");
    if (!version.is_string() || !url.is_string() ||
        !isDownloadAddress(url.get_ref<const std::string&>(), downloadHost))
        return {UpdateStatus::Invalid, {"Invalid update information", kInstalledLine, false}, ""};

    const std::string& offered = version.get_ref<const std::string&>();
    // Only a strictly newer version is offered; an offer equal to or older than the installed one
    // reports UpToDate.
    if (compareVersions(offered, kInstalledVersion) > 0)
        return {UpdateStatus::Available,
                {"Quillane " + offered,
                 "An update is available. Download the installer, quit Resolve, then install it.", true},
                url.get<std::string>()};
    return {UpdateStatus::UpToDate,
            {"You're up to date", std::string("Quillane ") + kInstalledVersion + " is installed.", false},
            ""};
}

}  // namespace quil
