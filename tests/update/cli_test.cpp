// `quillane check-updates` against a local HTTPS server: what it prints and
// its exit status, for scripts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>

#include "kit/window_pictures.h"
#include "kit/virtual_display.h"
#include "update/support/https_server.h"
#include "update/support/signing.h"

namespace {

using quil::test::Reply;
using quil::test::TestServer;
using namespace quil::test;

// Status stays -1 when the pipe cannot be opened or the tool does not exit normally; out holds
// only standard output.
struct ToolRun {
    int status = -1;
    std::string out;
};

// The tool with `args` (a shell command line after the command's name) in the
// environment `env` (an env(1) argument list); stdout only.
ToolRun checkUpdates(const std::string& args, const std::string& env = "") {
    // args goes into the command line unquoted, so callers quote paths themselves; standard error
    // is discarded so only standard output is compared.
    ToolRun run;
    const std::string command =
        "env " + env + " '" + std::string(QUIL_TOOL) + "' check-updates " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.out.append(buffer, n);
    const int status = ::pclose(pipe);
    // An exit by signal counts as -1, the same as a failed start.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Per these cases, the exit status is 0 up to date, 3 for an update (with a Download line), 4 for
// an invalid address, 1 when it cannot verify or has no display, and 2 for bad options with
// nothing printed.
TEST(UpdateCommand, PrintsTheOutcomeWithAMeaningfulStatus) {
    TestServer server;
    // A second server without TLS, used as a plain http endpoint.
    TestServer plain(TestServer::Transport::Plain);
    const std::string trust = " --ca-file '" + testCertificate() + "' --key '" + trustedKeyFile() + "'";
    const std::string at = "--endpoint '" + server.url() + "'";
    struct Case {
        const char* why;
        std::string body;
        std::string args;
        int status;
        std::string out;
    };
    const std::string unverified = "Could not verify update information\n"
                                   "Your installed plugin is unchanged. Try again later.\n";
    const Case cases[] = {
        {"up to date", envelopeFor(recordText("0.9.2", installerUrl("0.9.2"))), at + trust, 0,
         "You're up to date\nQuillane 0.9.2 is installed.\n"},
        {"an update", envelopeFor(recordText("0.9.10", installerUrl("0.9.10"))), at + trust, 3,
         "Quillane 0.9.10\nAn update is available. Download the installer, quit Resolve, then install it.\n"
         "Download: " + installerUrl("0.9.10") + "\n"},
        {"an address outside the download area",
         envelopeFor(recordText("1.0", "https://" + downloadHost() + "/elsewhere/Q.pkg")), at + trust, 4,
         "Invalid update information\nInstalled version: 0.9.2\n"},
        {"badly signed", envelopeFor(recordText("1.0", installerUrl("1.0")), strangerKey()), at + trust, 1,
         unverified},
        {"plain http endpoint", envelopeFor(recordText("1.0", installerUrl("1.0"))),
         "--endpoint '" + plain.url() + "'" + trust, 1, unverified},
        {"the server's certificate not trusted", envelopeFor(recordText("1.0", installerUrl("1.0"))),
         at + " --key '" + trustedKeyFile() + "'", 1, unverified},
        {"no key file", envelopeFor(recordText("1.0", installerUrl("1.0"))),
         at + " --ca-file '" + testCertificate() + "' --key /nonexistent.der", 1, unverified},
        {"an unknown option", "", "--fast", 2, ""},
        {"an option without its value", "", "--endpoint", 2, ""},
        {"a picture without the window", "", at + trust + " --screenshot /tmp/x.png", 2, ""},
        {"the window without a display", envelopeFor(recordText("1.0", installerUrl("1.0"))), at + trust + " --window",
         1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Both servers get the same body each time; the bad-option cases never reach a server, so
        // their body is empty.
        server.setReply({Reply::Kind::Answer, 200, c.body});
        plain.setReply({Reply::Kind::Answer, 200, c.body});
        // DISPLAY and WAYLAND_DISPLAY are removed for every run, which is what makes the --window
        // case fail with status 1.
        const ToolRun run = checkUpdates(c.args, "-u DISPLAY -u WAYLAND_DISPLAY");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
    }
    // Zero connections shows the http endpoint is refused before any request is made.
    EXPECT_EQ(plain.connections(), 0) << "plain http is refused before connecting";
}

// With a display the alert window shows the answer (here: its picture, then it
// closes by itself) and the answer is printed as without it.
TEST(UpdateCommand, ShowsTheAlertWindow) {
    VirtualDisplay display;
    // Skipped, not failed, where no virtual display can be started.
    if (!display.ok()) GTEST_SKIP() << "no virtual display: " << display.problem();
    TestServer server;
    server.setReply({Reply::Kind::Answer, 200, envelopeFor(recordText("1.0", installerUrl("1.0"))), {}, std::chrono::milliseconds(300)});
    const std::string picture = quil::test::windowArtifact("update_alert_cli.png");
    std::filesystem::remove(picture);
    const ToolRun run = checkUpdates("--endpoint '" + server.url() + "' --ca-file '" + testCertificate() + "' --key '" +
                                         trustedKeyFile() + "' --window --screenshot '" + picture + "'",
                                     "-u WAYLAND_DISPLAY DISPLAY=" + display.name());
    // The status and output are the same as for an update without the window; the 460 by 150
    // picture shows the window drew the answer and then closed by itself.
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.out, "Quillane 1.0\nAn update is available. Download the installer, quit Resolve, then install it.\n"
                       "Download: " + installerUrl("1.0") + "\n");
    EXPECT_EQ(quil::test::pngSize(picture), std::make_pair(460, 150));
}

}  // namespace
