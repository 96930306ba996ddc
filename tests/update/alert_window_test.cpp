// The update alert window against a local HTTPS server, under a virtual display
// of the test's own, driven by the window's scripted input: it opens at once
// with the checking texts, shows the answer in place, "Download update" hands
// the address over, and Close during a request cancels it. Addresses go to the
// settings' openAddress hook, never to a browser.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/window_pictures.h"
#include "kit/scratch_dir.h"
#include "kit/virtual_display.h"
#include "studio/panels/update_alert.h"
#include "update/check.h"
#include "update/support/https_server.h"
#include "update/support/signing.h"

namespace {

using namespace std::chrono_literals;
using quil::UpdateButton;
using quil::UpdateStatus;
using quil::test::Reply;
using quil::test::TestServer;
using namespace quil::test;

const char* const kChecking = "Checking for updates\u2026 | Installed version: 0.9.2 | Close";

std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Blocks until the server has read a request (the check's request is under way).
void waitForRequest(const TestServer& server) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (server.lastRequest().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
}

// Hands the alert over to the script only once the server holds the request,
// so that a Close in the script meets a request that is under way.
struct OnceRequested : quil::UpdatePresenter {
    OnceRequested(quil::UpdatePresenter& alert, const TestServer& server) : alert(alert), server(server) {}
    void open(const quil::UpdateAlert& a) override { alert.open(a); }
    UpdateButton run(quil::UpdateAnswer& answer) override {
        waitForRequest(server);
        return alert.run(answer);
    }
    quil::UpdatePresenter& alert;
    const TestServer& server;
};

class AlertWindow : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = std::make_unique<VirtualDisplay>();
        if (!display_->ok()) GTEST_SKIP() << "no virtual display: " << display_->problem();
        // This test process owns its environment; the window finds the display here.
        setenv("DISPLAY", display_->name().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override { unsetenv("DISPLAY"); }

    quil::window::Setup scripted(const std::string& script) {
        std::filesystem::remove(trace());
        quil::window::Setup s;
        s.script = script;
        s.tracePath = trace();
        return s;
    }
    std::string trace() const { return scratch_ / "trace.txt"; }

    quil::UpdateSettings settingsFor(const TestServer& server) {
        quil::UpdateSettings s;
        s.endpoint = server.url();
        s.downloadHost = downloadHost();
        s.keyPath = trustedKeyFile();
        s.caFile = testCertificate();
        s.timeout = 15000ms;
        s.openAddress = [this](const std::string& address) {
            opened_.push_back(address);
            return true;
        };
        return s;
    }

    ScratchDir scratch_;
    std::unique_ptr<VirtualDisplay> display_;
    std::vector<std::string> opened_;
};

// The server answers late: the first trace runs while the request is out, the
// second once the alert has settled on the answer.
TEST_F(AlertWindow, OpensAtOnceThenShowsTheAnswerInPlace) {
    struct Case {
        const char* why;
        std::string body;
        const char* script;
        const char* shown;  // the alert after the answer
        UpdateButton button;
        bool opens;
    };
    const Case cases[] = {
        {"1.0 offered and downloaded", envelopeFor(recordText("1.0", installerUrl("1.0"))),
         "trace; settle; trace; click Download update",
         "Quillane 1.0 | An update is available. Download the installer, quit Resolve, then install it. | "
         "Download update, Close",
         UpdateButton::Download, true},
        {"1.0 offered, closed", envelopeFor(recordText("1.0", installerUrl("1.0"))), "trace; settle; trace; click Close",
         "Quillane 1.0 | An update is available. Download the installer, quit Resolve, then install it. | "
         "Download update, Close",
         UpdateButton::Close, false},
        {"up to date", envelopeFor(recordText("0.9.2", installerUrl("0.9.2"))), "trace; settle; trace; click Close",
         "You're up to date | Quillane 0.9.2 is installed. | Close", UpdateButton::Close, false},
        {"invalid address", envelopeFor(recordText("1.0", "https://elsewhere.test/quillane/downloads/Q.pkg")),
         "trace; settle; trace; close",
         "Invalid update information | Installed version: 0.9.2 | Close", UpdateButton::Close, false},
        {"badly signed", envelopeFor(recordText("1.0", installerUrl("1.0")), strangerKey()),
         "trace; settle; trace; click Close",
         "Could not verify update information | Your installed plugin is unchanged. Try again later. | Close",
         UpdateButton::Close, false},
    };
    TestServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.setReply({Reply::Kind::Answer, 200, c.body, {}, 600ms});
        opened_.clear();
        std::unique_ptr<quil::UpdatePresenter> alert = quil::openUpdateAlert(scripted(c.script));
        ASSERT_NE(alert, nullptr);
        const quil::UpdateCheckResult result = quil::checkUpdates(settingsFor(server), *alert);
        EXPECT_EQ(lines(trace()), (std::vector<std::string>{kChecking, c.shown}));
        EXPECT_EQ(result.button, c.button);
        EXPECT_EQ(result.opened, c.opens);
        EXPECT_EQ(opened_, c.opens ? std::vector<std::string>{installerUrl("1.0")} : std::vector<std::string>{});
        EXPECT_EQ(result.fetchEnd, quil::FetchEnd::Answered);
    }
}

// The server never answers; only the alert can end the check, and it must not
// wait for the request's time-out.
TEST_F(AlertWindow, CloseDuringTheRequestCancelsItAtOnce) {
    for (const char* script : {"trace; wait 2; click Close", "trace; wait 2; close"}) {
        SCOPED_TRACE(script);
        TestServer server;
        server.setReply({Reply::Kind::Stall});
        opened_.clear();
        std::unique_ptr<quil::UpdatePresenter> alert = quil::openUpdateAlert(scripted(script));
        ASSERT_NE(alert, nullptr);
        OnceRequested presenter(*alert, server);
        const auto start = std::chrono::steady_clock::now();
        const quil::UpdateCheckResult result = quil::checkUpdates(settingsFor(server), presenter);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "Close must not wait for the 15 s time-out";
        EXPECT_EQ(lines(trace()), std::vector<std::string>{kChecking});
        EXPECT_EQ(result.outcome.status, UpdateStatus::Checking);
        EXPECT_EQ(result.fetchEnd, quil::FetchEnd::Cancelled);
        EXPECT_TRUE(opened_.empty());
        ASSERT_TRUE(server.waitForServed(1, 5s));
        EXPECT_TRUE(server.clientLeftEarly()) << "the connection is closed with the alert";
    }
}

// With a picture asked for, the alert writes the frame that shows the answer
// and closes by itself; nothing is opened.
TEST_F(AlertWindow, PictureOfTheAnswerThenCloses) {
    TestServer server;
    server.setReply({Reply::Kind::Answer, 200, envelopeFor(recordText("1.0", installerUrl("1.0"))), {}, 300ms});
    const std::string picture = quil::test::windowArtifact("update_alert.png");
    std::filesystem::remove(picture);
    quil::window::Setup setup;
    setup.screenshotPath = picture;
    std::unique_ptr<quil::UpdatePresenter> alert = quil::openUpdateAlert(setup);
    ASSERT_NE(alert, nullptr);
    const quil::UpdateCheckResult result = quil::checkUpdates(settingsFor(server), *alert);
    EXPECT_EQ(result.outcome.status, UpdateStatus::Available);
    EXPECT_EQ(result.button, UpdateButton::Close);
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(quil::test::pngSize(picture), std::make_pair(460, 150));
}

// Without a display there is no alert; the caller reports another way.
TEST(AlertWindowWithoutDisplay, OpensNothing) {
    const char* display = std::getenv("DISPLAY");
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(quil::openUpdateAlert({}), nullptr);
    if (display) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
