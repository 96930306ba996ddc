// test-labels: concurrency
// The whole check against a local HTTPS server: what the alert shows, in which
// order, what Close and "Download update" do, and that nothing outlives it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <sys/stat.h>

#include "kit/file_bytes.h"
#include "kit/scratch_dir.h"
#include "update/base64.h"
#include "update/check.h"
#include "update/open_address.h"
#include "update/support/https_server.h"
#include "update/support/signing.h"

namespace {

using namespace std::chrono_literals;
using quil::UpdateButton;
using quil::UpdateStatus;
using quil::test::Reply;
using quil::test::TestServer;
using namespace quil::test;

// The first two wait for the answer before answering; the last two return their button before any
// answer is asked for.
enum class User { WaitsThenCloses, WaitsThenDownloads, ClosesAtOnce, PressesDownloadAtOnce };

// Stands in for the alert window: records every alert it shows, in order.
struct ScriptedPresenter : quil::UpdatePresenter {
    explicit ScriptedPresenter(User user) : user(user) {}
    void open(const quil::UpdateAlert& alert) override { shown.push_back(alert); }
    // Counts arrivals, runs the optional hook, then either returns at once or waits up to 10 s for
    // the outcome, recording its alert as the second one shown.
    UpdateButton run(quil::UpdateAnswer& answer) override {
        // The arrival callback lets the outcomes test require exactly one wake for each check that
        // gets an answer.
        answer.onArrival([this] { ++wakes; });
        if (beforeClosing) beforeClosing();
        if (user == User::ClosesAtOnce) return UpdateButton::Close;
        if (user == User::PressesDownloadAtOnce) return UpdateButton::Download;
        // An empty result means no outcome came within 10 s; then only the checking alert stays
        // recorded, and the button is still returned.
        const std::optional<quil::UpdateOutcome> outcome = answer.waitFor(10s);
        if (outcome) shown.push_back(outcome->alert);
        return user == User::WaitsThenDownloads ? UpdateButton::Download : UpdateButton::Close;
    }
    User user;
    std::function<void()> beforeClosing;  // runs first in run()
    std::vector<quil::UpdateAlert> shown;
    // Atomic so that the arrival callback can count from any thread while the test reads the
    // value.
    std::atomic<int> wakes{0};
};

// Holds every address given to the openAddress hook, so a test can tell what would have reached a
// browser.
struct Opened {
    std::vector<std::string> addresses;
};

quil::UpdateSettings settingsFor(const TestServer& server, Opened& opened) {
    quil::UpdateSettings s;
    s.endpoint = server.url();
    s.downloadHost = downloadHost();
    s.keyPath = trustedKeyFile();
    s.caFile = testCertificate();
    // 1.5 s is well under the presenter's 10 s wait, so stalled and endless replies end in an
    // outcome the presenter still sees.
    s.timeout = 1500ms;
    // Records the address and reports success, so no browser is ever started.
    s.openAddress = [&opened](const std::string& address) {
        opened.addresses.push_back(address);
        return true;
    };
    return s;
}

// The alert every check opens with before any answer: its message, then its detail text.
const quil::UpdateAlert kChecking{"Checking for updates\u2026", "Installed version: 0.9.2", false};
const char* const kUnverified = "Could not verify update information";

// The payload is one byte over the length limit while its signature is valid, so only the length
// can make it fail.
std::string tooLongEnvelope() {
    // A correctly signed payload of 16,385 bytes of Base64 text.
    const std::string payload = std::string(16385, 'A');
    return nlohmann::json{{"payload", payload},
                          {"signature", quil::encodeBase64(quil::signBytes(payload, trustedKey()))}}
        .dump();
}

// One server serves every case; setReply changes its answer before each check.
TEST(UpdateCheck, OutcomesAgainstTheEndpoint) {
    const std::string good = envelopeFor(recordText("1.0", installerUrl("1.0")));
    struct Case {
        const char* why;
        Reply reply;
        User user;
        const char* message;
        bool opens;
    };
    // "0.9.10" counts as newer than the installed 0.9.2, while 0.9.2 and 0.9.1 do not; a 500 or
    // 301 status fails verification even around a good envelope, and so do unended, stalled,
    // dropped or closed answers.
    const Case cases[] = {
        {"1.0 offered and downloaded", {Reply::Kind::Answer, 200, good}, User::WaitsThenDownloads, "Quillane 1.0",
         true},
        {"1.0 offered, closed", {Reply::Kind::Answer, 200, good}, User::WaitsThenCloses, "Quillane 1.0", false},
        {"0.9.10 offered", {Reply::Kind::Answer, 200, envelopeFor(recordText("0.9.10", installerUrl("0.9.10")))},
         User::WaitsThenCloses, "Quillane 0.9.10", false},
        {"0.9.2 is the installed version",
         {Reply::Kind::Answer, 200, envelopeFor(recordText("0.9.2", installerUrl("0.9.2")))},
         User::WaitsThenDownloads, "You're up to date", false},
        {"0.9.1 is older", {Reply::Kind::Answer, 200, envelopeFor(recordText("0.9.1", installerUrl("0.9.1")))},
         User::WaitsThenDownloads, "You're up to date", false},
        {"badly signed", {Reply::Kind::Answer, 200, envelopeFor(recordText("1.0", installerUrl("1.0")), strangerKey())},
         User::WaitsThenDownloads, kUnverified, false},
        {"wrong product",
         {Reply::Kind::Answer, 200, envelopeFor(recordText("1.0", installerUrl("1.0"), "other-update"))},
         User::WaitsThenDownloads, kUnverified, false},
        {"installer on the wrong host",
         {Reply::Kind::Answer, 200, envelopeFor(recordText("1.0", "https://elsewhere.test/quillane/downloads/Q.pkg"))},
         User::WaitsThenDownloads, "Invalid update information", false},
        {"installer over http",
         {Reply::Kind::Answer, 200,
          envelopeFor(recordText("1.0", "http://" + downloadHost() + "/quillane/downloads/Q.pkg"))},
         User::WaitsThenDownloads, "Invalid update information", false},
        {"a good envelope with status 500", {Reply::Kind::Answer, 500, good}, User::WaitsThenDownloads, kUnverified,
         false},
        {"a redirect", {Reply::Kind::Answer, 301, good, {"Location: https://127.0.0.1:1/x"}}, User::WaitsThenDownloads,
         kUnverified, false},
        {"not JSON", {Reply::Kind::Answer, 200, "<html>"}, User::WaitsThenDownloads, kUnverified, false},
        {"an empty body", {Reply::Kind::Answer, 200, ""}, User::WaitsThenDownloads, kUnverified, false},
        {"a 16,385-byte payload", {Reply::Kind::Answer, 200, tooLongEnvelope()}, User::WaitsThenDownloads,
         kUnverified, false},
        {"an answer without end", {Reply::Kind::Endless}, User::WaitsThenDownloads, kUnverified, false},
        {"a slow answer in time", {Reply::Kind::Answer, 200, good, {}, 200ms, 5ms}, User::WaitsThenDownloads,
         "Quillane 1.0", true},
        {"an answer that never comes", {Reply::Kind::Stall}, User::WaitsThenDownloads, kUnverified, false},
        {"a dropped answer", {Reply::Kind::DropMidBody, 200, good}, User::WaitsThenDownloads, kUnverified, false},
        {"a closed connection", {Reply::Kind::CloseAtOnce}, User::WaitsThenDownloads, kUnverified, false},
        {"Download pressed before any answer", {Reply::Kind::Answer, 200, good, {}, 300ms},
         User::PressesDownloadAtOnce, nullptr, false},
    };
    TestServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.setReply(c.reply);
        Opened opened;
        ScriptedPresenter presenter(c.user);
        const quil::UpdateCheckResult result = quil::checkUpdates(settingsFor(server, opened), presenter);
        // Whatever the reply, the first alert shown is the checking one.
        ASSERT_FALSE(presenter.shown.empty());
        EXPECT_EQ(presenter.shown.front(), kChecking) << "the alert opens at once with the checking texts";
        if (c.message) {
            // With an answer there are exactly two alerts, and the second is the outcome the check
            // returns.
            ASSERT_EQ(presenter.shown.size(), 2u);
            EXPECT_EQ(presenter.shown.back().message, c.message);
            EXPECT_EQ(presenter.shown.back(), result.outcome.alert);
            EXPECT_EQ(presenter.wakes.load(), 1);
        } else {
            // A button pressed before the answer leaves the checking alert as the only one shown.
            EXPECT_EQ(presenter.shown.size(), 1u);
        }
        // Only a newer version with Download pressed after the answer hands over an address, and
        // then only the 1.0 installer's.
        EXPECT_EQ(opened.addresses, c.opens ? std::vector<std::string>{installerUrl("1.0")} : std::vector<std::string>{});
        EXPECT_EQ(result.opened, c.opens);
    }
}

// Blocks until the server has read a request (the check's request is under way).
void waitForRequest(const TestServer& server) {
    // Polls every 2 ms for up to 5 s and returns silently at the deadline; the assertions that
    // follow then fail instead.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server.lastRequest().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
}

// The server never answers, so only Close can end the check.
TEST(UpdateCheck, CloseCancelsTheRequestAndOpensNothing) {
    // Both buttons pressed before any answer must end the check the same way, with nothing opened.
    for (User user : {User::ClosesAtOnce, User::PressesDownloadAtOnce}) {
        TestServer server;
        server.setReply({Reply::Kind::Stall});
        Opened opened;
        ScriptedPresenter presenter(user);
        // The button is returned only once the server has read the request, so it meets a request
        // under way rather than one not yet sent.
        presenter.beforeClosing = [&] { waitForRequest(server); };
        quil::UpdateSettings settings = settingsFor(server, opened);
        // With a 15 s time-out, ending under 2 s shows the request was cancelled, not timed out.
        settings.timeout = 15000ms;
        const auto start = std::chrono::steady_clock::now();
        const quil::UpdateCheckResult result = quil::checkUpdates(settings, presenter);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "Close must not wait for the 15 s time-out";
        EXPECT_EQ(presenter.shown, std::vector<quil::UpdateAlert>{kChecking});
        // No answer arrived, so the outcome stays at the checking status.
        EXPECT_EQ(result.outcome.status, UpdateStatus::Checking);
        EXPECT_TRUE(opened.addresses.empty());
        EXPECT_FALSE(result.opened);
        EXPECT_EQ(result.fetchEnd, quil::FetchEnd::Cancelled);
        // Waits until the one connection is served before asking whether the client left early.
        ASSERT_TRUE(server.waitForServed(1, 5s));
        EXPECT_TRUE(server.clientLeftEarly()) << "the connection is closed with the alert";
    }
}

// An exception from run() leaves checkUpdates, but the stalled request is still torn down well
// before its 15 s time-out.
TEST(UpdateCheck, APresenterThatThrowsStillEndsTheRequest) {
    TestServer server;
    server.setReply({Reply::Kind::Stall});
    struct Failing : quil::UpdatePresenter {
        void open(const quil::UpdateAlert&) override {}
        UpdateButton run(quil::UpdateAnswer&) override {
            waitForRequest(*server);
            throw std::runtime_error("no window");
        }
        // A pointer that is set after construction, because this local struct has no constructor
        // to bind a reference.
        const TestServer* server;
    } presenter;
    presenter.server = &server;
    Opened opened;
    quil::UpdateSettings settings = settingsFor(server, opened);
    settings.timeout = 15000ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(quil::checkUpdates(settings, presenter), std::runtime_error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(server.waitForServed(1, 5s));
    EXPECT_TRUE(server.clientLeftEarly());
}

// Each way a key file can be unusable ends in the same "Could not verify" alert with nothing
// opened.
TEST(UpdateCheck, KeyFileProblemsCannotVerify) {
    const std::string good = envelopeFor(recordText("1.0", installerUrl("1.0")));
    TestServer server;
    server.setReply({Reply::Kind::Answer, 200, good});
    ScratchDir dir;
    std::filesystem::create_directory(dir / "folder");
    writeBytes(dir / "empty.der", {});
    struct Case { const char* why; std::string keyPath; };
    const Case cases[] = {
        {"no key file setting", ""},
        {"a missing file", dir / "missing.der"},
        {"a folder", dir / "folder"},
        {"an empty file", dir / "empty.der"},
        {"not a regular file", "/dev/zero"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Opened opened;
        ScriptedPresenter presenter(User::WaitsThenDownloads);
        quil::UpdateSettings settings = settingsFor(server, opened);
        settings.keyPath = c.keyPath;
        const quil::UpdateCheckResult result = quil::checkUpdates(settings, presenter);
        EXPECT_EQ(result.outcome.alert.message, kUnverified);
        EXPECT_TRUE(opened.addresses.empty());
    }
    // The same answer with the key file in a resource folder, as the plug-in reads it.
    writeBytes(dir / "signing-public.der",
               std::vector<std::uint8_t>(trustedPublicDer().begin(), trustedPublicDer().end()));
    // Built from a resource folder, the settings point at signing-public.der inside it, with the
    // default endpoint and a 15 s time-out.
    quil::UpdateSettings settings = quil::updateSettings(dir.path.string());
    EXPECT_EQ(settings.keyPath, dir / "signing-public.der");
    EXPECT_EQ(settings.endpoint, quil::kUpdateEndpoint);
    EXPECT_EQ(settings.timeout, 15000ms);
    EXPECT_EQ(quil::readKeyFile(settings.keyPath), trustedPublicDer());
}

// xdg-open is started without a shell: the address reaches it as one argument,
// whatever it holds. A stand-in on PATH records what it was given.
TEST(UpdateCheck, OpensTheAddressWithXdgOpenAsOneArgument) {
    ScratchDir dir;
    const std::string script = dir / "xdg-open";
    const std::string record = dir / "argv.txt";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" << record << "'\n"
            << "case \"$1\" in *fail*) exit 3;; esac\n";
    }
    ::chmod(script.c_str(), 0755);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path.string() + ":" + oldPath).c_str(), 1);

    // The query holds command substitution, quotes and backticks; had a shell read it, a file
    // named pwned would be created.
    const std::string tricky = "https://" + downloadHost() +
                               "/quillane/downloads/Q.pkg?a=$(touch%20pwned);b='1'&c=`id`";
    EXPECT_TRUE(quil::openInBrowser(tricky));
    // "1" then the address unchanged shows it arrived as a single argument.
    EXPECT_EQ(readText(record), "1\n" + tricky + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
    // Checks both the scratch folder and the current folder for the file.
    EXPECT_FALSE(std::filesystem::exists("pwned"));

    std::filesystem::remove(record);
    EXPECT_FALSE(quil::openInBrowser("https://" + downloadHost() + "/quillane/downloads/fail.pkg"))
        << "xdg-open's failure is reported";
    std::filesystem::remove(record);
    EXPECT_FALSE(quil::openInBrowser("http://" + downloadHost() + "/quillane/downloads/Q.pkg"));
    EXPECT_FALSE(quil::openInBrowser("--help"));
    // The http address and "--help" are refused before xdg-open runs, so argv.txt is never
    // written.
    EXPECT_FALSE(std::filesystem::exists(record)) << "nothing but https is handed over";

    ::setenv("PATH", dir.path.string().c_str(), 1);
    std::filesystem::remove(script);
    EXPECT_FALSE(quil::openInBrowser(tricky)) << "no xdg-open at all";
    ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
