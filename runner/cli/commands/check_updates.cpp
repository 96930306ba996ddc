// `quillane check-updates`: the plug-in's update check from the command line,
// with the same code, for scripts and tests. The answer is printed; with
// --window it is also shown in the plug-in's alert window, whose "Download
// update" opens the installer's address in the browser.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "runner/cli/commands/command.h"
#include "runner/cli/commands/options.h"
#include "runner/host/bundle.h"
#include "studio/panels/update_alert.h"
#include "update/check.h"

namespace {

const char* const kUsage =
    "usage: quillane check-updates [--endpoint URL] [--ca-file PATH] [--key PATH] [--bundle PATH]\n"
    "                              [--window [--screenshot FILE]]\n"
    "  asks the update endpoint whether a newer version exists and prints the answer:\n"
    "  the alert's two texts, and the installer's address when an update is offered\n"
    "  --endpoint URL  the HTTPS address of the signed version record (default: this build's)\n"
    "  --ca-file PATH  trust the CA certificates in PATH instead of the system's (test servers)\n"
    "  --key PATH      the DER public key that verifies the record (default: the bundle's\n"
    "                  Contents/Resources/signing-public.der)\n"
    "  --bundle PATH   the bundle whose key is used (default: found as `info` finds it)\n"
    "  --window        also show the plug-in's alert window (needs a display); its\n"
    "                  \"Download update\" opens the installer's address in the browser\n"
    "  --screenshot FILE  with --window: write the alert showing the answer to FILE (PNG)\n"
    "                  and close it\n"
    "  exit status: 0 up to date, 3 update available, 4 invalid update information,\n"
    "  1 could not verify update information, 2 usage error\n";

// Prints what the alert would show; Ctrl-C closes it (and cancels the request).
struct PrintingPresenter : quil::UpdatePresenter {
    explicit PrintingPresenter(const std::atomic<bool>* interrupted) : interrupted(interrupted) {}
    // There is nothing to draw, because the texts are printed after checkUpdates returns.
    void open(const quil::UpdateAlert&) override {}
    // Polls every 100 ms until the answer arrives or the interrupt flag is set, then reports Close
    // either way. After an interrupt the result is still Checking, which the caller reports.
    quil::UpdateButton run(quil::UpdateAnswer& answer) override {
        while (!interrupted->load())
            if (answer.waitFor(std::chrono::milliseconds(100))) break;
        return quil::UpdateButton::Close;
    }
    const std::atomic<bool>* interrupted;
};

using namespace quil::cli;

int runCheckUpdates(const std::vector<std::string>& args) {
    // Starts from this build's defaults, and the options below replace single fields.
    quil::UpdateSettings settings = quil::updateSettings("");
    std::string bundle, key;
    bool keyGiven = false, window = false;
    quil::window::Setup setup;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Help takes effect wherever it appears, before any later option is checked.
            if (isHelpOption(args[i])) return printUsage(kUsage);
            if (args[i] == "--endpoint") settings.endpoint = optionValue(args, i);
            else if (args[i] == "--ca-file") settings.caFile = optionValue(args, i);
            else if (args[i] == "--key") key = optionValue(args, i), keyGiven = true;
            else if (args[i] == "--bundle") bundle = optionValue(args, i);
            else if (args[i] == "--window") window = true;
            else if (args[i] == "--screenshot") setup.screenshotPath = optionValue(args, i);
            else return usageError("check-updates", kUsage, "unknown option \"" + args[i] + "\"");
        }
    } catch (const std::exception& e) {
        return usageError("check-updates", kUsage, e.what());
    }
    // Checked after parsing, so the order of the options does not matter.
    if (!setup.screenshotPath.empty() && !window)
        return usageError("check-updates", kUsage, "--screenshot needs --window");
    try {
        if (!keyGiven) {
            // A bundle is needed only when --key is absent, and failing to find it throws, which
            // ends in exit status 1.
            const quil::runner::FoundBundle found = quil::runner::findBundle(quil::runner::defaultSearch(bundle));
            key = (found.bundle / "Contents" / "Resources" / quil::kUpdateKeyFileName).string();
        }
        settings.keyPath = key;

        std::unique_ptr<quil::UpdatePresenter> alert;
        if (window) {
            // The bundle's font, as the plug-in's windows use it; Dear ImGui's own without a bundle.
            try {
                const std::filesystem::path font = quil::runner::findBundle(quil::runner::defaultSearch(bundle)).bundle /
                                                   "Contents" / "Resources" / "DejaVuSans.ttf";
                if (std::filesystem::is_regular_file(font)) setup.fontPath = font.string();
            } catch (const std::runtime_error&) {
            }
            // A null result means no window could be opened, which is reported with exit status 1
            // before any request is made.
            alert = quil::openUpdateAlert(setup);
            if (!alert) {
                std::fprintf(stderr, "quillane: cannot open the alert window (no display?)\n");
                return 1;
            }
        } else {
            settings.openAddress = nullptr;  // nothing is opened without a window
        }
        // Ctrl-C ends a printed check; a window is closed with its own buttons.
        std::unique_ptr<PrintingPresenter> printer;
        // The printer exists exactly when there is no alert, so the cast below always refers to a
        // live presenter.
        if (!alert) printer = std::make_unique<PrintingPresenter>(cancelOnInterrupt());
        const quil::UpdateCheckResult result =
            quil::checkUpdates(settings, alert ? *alert : static_cast<quil::UpdatePresenter&>(*printer));
        // Checking means the check ended without an answer, either because the window was closed
        // or because Ctrl-C came first.
        if (result.outcome.status == quil::UpdateStatus::Checking) {
            std::fprintf(stderr, alert ? "quillane: closed before the answer\n" : "quillane: interrupted\n");
            return 1;
        }
        std::printf("%s\n%s\n", result.outcome.alert.message.c_str(), result.outcome.alert.informative.c_str());
        // Maps the outcome to the exit codes listed in kUsage, and only Available prints the
        // download address.
        switch (result.outcome.status) {
        case quil::UpdateStatus::UpToDate:
            return 0;
        case quil::UpdateStatus::Available:
            std::printf("Download: %s\n", result.outcome.downloadAddress.c_str());
            return 3;
        case quil::UpdateStatus::Invalid:
            return 4;
        // Any other outcome fails with status 1; the extra line says whether the request itself
        // failed or the key file could not be read, and otherwise only the alert's two texts
        // explain the failure.
        default:
            if (result.fetchEnd != quil::FetchEnd::Answered)
                std::fprintf(stderr, "quillane: the request failed: %s\n", result.detail.c_str());
            else if (!quil::readKeyFile(settings.keyPath))
                std::fprintf(stderr, "quillane: cannot read the key file %s\n", settings.keyPath.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        // Errors from finding the bundle or from the check itself end with status 1, not the usage
        // status 2.
        std::fprintf(stderr, "quillane: %s\n", e.what());
        return 1;
    }
}

// A namespace-scope object, so it is constructed before main runs and adds the command by name.
quil::cli::Register reg{{"check-updates", "ask whether a newer version exists", kUsage, runCheckUpdates}};

}  // namespace
