// test-labels: concurrency
// The endpoint request against a local server: HTTPS only, no redirects, the
// size limit applied while receiving, time-outs, and cancellation.
#include <gtest/gtest.h>

#include <future>

#include "update/fetch.h"
#include "update/support/https_server.h"

namespace {

using namespace std::chrono_literals;
using quil::FetchEnd;
using quil::test::Reply;
using quil::test::TestServer;

// Turns a FetchEnd into its name, so EXPECT_STREQ shows a mismatch as readable text instead of a
// bare enum value.
const char* endName(FetchEnd end) {
    switch (end) {
    case FetchEnd::Answered: return "Answered";
    case FetchEnd::Failed: return "Failed";
    case FetchEnd::TimedOut: return "TimedOut";
    case FetchEnd::TooLarge: return "TooLarge";
    case FetchEnd::Cancelled: return "Cancelled";
    }
    // Reached only for a value that none of the cases above name.
    return "?";
}

// Runs one request with the answer limit fixed at kMaxAnswerBytes. The default CA file is the test
// server's own certificate, so only a caller passing another path sees a trust failure.
quil::FetchResult fetch(const std::string& url, std::chrono::milliseconds timeout = 3000ms,
                        const std::string& caFile = quil::test::testCertificate()) {
    quil::Fetch request({url, caFile, timeout, quil::kMaxAnswerBytes});
    return request.run();
}

// Each case sets the server's canned reply, fetches once and compares end, status and body.
// Whenever the fetch should end other than Answered, status is expected as 0 and the body as
// empty.
TEST(UpdateFetch, AnswersAndRefusals) {
    const std::string body = R"({"payload":"e30=","signature":"AA=="})";
    // A body of exactly kMaxAnswerBytes must still be answered, while one byte more ends TooLarge,
    // so the limit is inclusive.
    const std::string atLimit(quil::kMaxAnswerBytes, 'a');
    // The two durations are a wait before answering and a pause between 64-byte body pieces. This
    // body is 37 bytes, so it goes out in one piece with no pause, about 300 ms after the request,
    // well inside the 1500 ms time-out.
    Reply slowButInTime{Reply::Kind::Answer, 200, body, {}, 300ms, 20ms};
    struct Case {
        const char* why;
        Reply reply;
        FetchEnd want;
        long status;
        std::string wantBody;
    };
    // In the last case, 2000 bytes in 64-byte pieces makes 32 pieces with 31 pauses of 100 ms,
    // about 3.1 s, which exceeds the 1500 ms time-out and so ends TimedOut.
    const Case cases[] = {
        {"an answer", {Reply::Kind::Answer, 200, body}, FetchEnd::Answered, 200, body},
        {"an answer exactly at the size limit", {Reply::Kind::Answer, 200, atLimit}, FetchEnd::Answered, 200, atLimit},
        {"a late, slow answer within the time-out", slowButInTime, FetchEnd::Answered, 200, body},
        {"another status is still an answer", {Reply::Kind::Answer, 404, "missing"}, FetchEnd::Answered, 404,
         "missing"},
        {"a redirect is not followed",
         {Reply::Kind::Answer, 302, "", {"Location: https://127.0.0.1:1/quillane/updates/stable.json"}},
         FetchEnd::Answered, 302, ""},
        {"announced past the size limit", {Reply::Kind::Answer, 200, atLimit + "a"}, FetchEnd::TooLarge, 0, ""},
        {"an endless answer", {Reply::Kind::Endless}, FetchEnd::TooLarge, 0, ""},
        {"closed without an answer", {Reply::Kind::CloseAtOnce}, FetchEnd::Failed, 0, ""},
        {"dropped in the middle of the body", {Reply::Kind::DropMidBody, 200, body}, FetchEnd::Failed, 0, ""},
        {"never answered", {Reply::Kind::Stall}, FetchEnd::TimedOut, 0, ""},
        {"answered too slowly", {Reply::Kind::Answer, 200, std::string(2000, 'a'), {}, 0ms, 100ms},
         FetchEnd::TimedOut, 0, ""},
    };
    // One server plays every case in turn, so connection counts are taken relative to `before`
    // rather than from zero.
    TestServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        server.setReply(c.reply);
        const int before = server.connections();
        const auto start = std::chrono::steady_clock::now();
        // A 1500 ms time-out keeps the stalling and slow cases short.
        const quil::FetchResult got = fetch(server.url(), 1500ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_STREQ(endName(got.end), endName(c.want)) << got.detail;
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.body, c.wantBody);
        // Following the 302, or retrying, would show up as a second connection.
        EXPECT_EQ(server.connections(), before + 1) << "exactly one request, no redirect followed";
        if (c.want == FetchEnd::TooLarge) {
            // TooLarge has to come well before the 1500 ms time-out, which shows the limit is
            // enforced as bytes arrive; the endless reply would otherwise stream until the
            // deadline.
            EXPECT_LT(took, 1000ms) << "stopped while receiving, not at the time-out";
        }
        if (c.want == FetchEnd::TimedOut) {
            // Time-outs must end near 1500 ms, with about a second of slack, instead of running
            // on.
            EXPECT_LT(took, 2500ms);
        }
        // The server finishes one connection before it accepts the next. Waiting here makes
        // clientLeftEarly, which is reset for each connection, describe this case when it is read.
        ASSERT_TRUE(server.waitForServed(before + 1, 5s));
        if (c.want == FetchEnd::TooLarge && c.reply.kind == Reply::Kind::Endless) {
            // The server's endless loop ends only when a write fails or the server stops, so the
            // flag shows that the client closed the connection.
            EXPECT_TRUE(server.clientLeftEarly()) << "the transfer must stop, not run on";
        }
    }
    // The request asks past any cache.
    EXPECT_NE(server.lastRequest().find("Cache-Control: no-cache"), std::string::npos) << server.lastRequest();
    // lastRequest holds the head of the last case's request.
    EXPECT_NE(server.lastRequest().find("GET /quillane/updates/stable.json HTTP/1.1"), std::string::npos);
}

// Every case must fail with an empty body. Cases with connects false must be refused before any
// TCP connection, which is checked on the sum of both servers' counters.
TEST(UpdateFetch, OnlyVerifiedHttps) {
    TestServer tls;
    TestServer plain(TestServer::Transport::Plain);
    const Reply good{Reply::Kind::Answer, 200, "{}"};
    tls.setReply(good);
    plain.setReply(good);
    struct Case {
        const char* why;
        std::string url;
        std::string caFile;
        bool connects;  // whether the client may reach the server at all
    };
    const Case cases[] = {
        {"plain http", plain.url(), quil::test::testCertificate(), false},
        {"https to a server without TLS", "https://127.0.0.1:" + std::to_string(plain.port()) + "/",
         quil::test::testCertificate(), true},
        {"a certificate nobody trusts", tls.url(), "", true},
        {"a CA file that does not exist", tls.url(), "/nonexistent/ca.pem", true},
        {"a certificate for another name", "https://localhost:" + std::to_string(tls.port()) + "/",
         quil::test::testCertificate(), true},
        {"a file address", "file:///etc/hostname", quil::test::testCertificate(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int before = plain.connections() + tls.connections();
        const quil::FetchResult got = fetch(c.url, 1000ms, c.caFile);
        EXPECT_NE(got.end, FetchEnd::Answered) << got.detail;
        EXPECT_TRUE(got.body.empty());
        if (!c.connects) {
            EXPECT_EQ(plain.connections() + tls.connections(), before) << "refused before connecting";
        }
    }
    // A control case: the same server, trusted, does answer, so the refusals above came from each
    // case's own cause.
    EXPECT_EQ(fetch(tls.url()).end, FetchEnd::Answered) << "the same server, trusted";
}

// Runs twice: cancel before run() starts, and cancel while the server stalls after reading the
// request.
TEST(UpdateFetch, CancelEndsTheTransferAtOnce) {
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "cancelled while waiting for the answer" : "cancelled before it starts");
        TestServer server;
        server.setReply({Reply::Kind::Stall});
        quil::Fetch request({server.url(), quil::test::testCertificate(), 15000ms, quil::kMaxAnswerBytes});
        // The cancel made before run() must still hold when run() begins; the check further down
        // expects zero connections.
        if (!started) request.cancel();
        // run() blocks, so it goes to another thread. The lambda captures request by reference,
        // which is fine because the future is finished with inside this iteration.
        auto running = std::async(std::launch::async, [&] { return request.run(); });
        if (started) {
            // Until the server has read the request.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            // The request head shows up only after the server has read it, so the client is then
            // waiting for the answer.
            while (server.lastRequest().empty() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(2ms);
            ASSERT_FALSE(server.lastRequest().empty());
        }
        const auto start = std::chrono::steady_clock::now();
        request.cancel();
        ASSERT_EQ(running.wait_for(2s), std::future_status::ready) << "cancel must not wait for the time-out";
        // With a 15 s time-out, ending within 500 ms can only come from cancel.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        EXPECT_EQ(running.get().end, FetchEnd::Cancelled);
        if (started) {
            // A stalling reply ends only when the client leaves or the server stops, so
            // clientLeftEarly confirms that cancel closed the socket.
            ASSERT_TRUE(server.waitForServed(1, 5s));
            EXPECT_TRUE(server.clientLeftEarly()) << "the connection is closed";
        } else {
            // A run cancelled before it started never opened a connection.
            EXPECT_EQ(server.connections(), 0);
        }
    }
}

}  // namespace
