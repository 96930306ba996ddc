// The update check's rules as plain functions: version order, installer
// addresses, Base64, and the outcome a verified record gives.
#include <gtest/gtest.h>

#include "update/base64.h"
#include "update/download_address.h"
#include "update/outcome.h"
#include "update/settings.h"
#include "update/version.h"

namespace {

// Only the sign of compareVersions is checked, so it may return any magnitude. Every case is also
// checked in swapped order.
TEST(UpdateVersions, DigitRunsCompareAsNumbers) {
    struct Case { const char* why; const char* a; const char* b; int want; };
    // Digit runs compare as numbers (10 > 2 in "0.9.10" against "0.9.2"), leading zeros are
    // ignored, runs can be longer than any integer type, a missing part counts as older, and
    // letters compare by byte.
    const Case cases[] = {
        {"the installed version itself", "0.9.2", "0.9.2", 0},
        {"two-digit part beats one digit", "0.9.10", "0.9.2", 1},
        {"higher major with fewer parts", "1.0", "0.9.2", 1},
        {"lower patch", "0.9.1", "0.9.2", -1},
        {"0.10.0 is after 0.9.2", "0.10.0", "0.9.2", 1},
        {"an extra part is newer", "0.9.2.1", "0.9.2", 1},
        {"a prefix is older", "0.9", "0.9.2", -1},
        {"leading zeros do not count", "0.09.2", "0.9.2", 0},
        {"runs longer than any integer", "0.9.100000000000000000000000", "0.9.99999999999999999999999", 1},
        {"empty is older", "", "0.9.2", -1},
        {"letters compare by byte", "0.9.2b", "0.9.2a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int got = quil::compareVersions(c.a, c.b);
        // (got > 0) - (got < 0) maps any int to -1, 0 or 1; for example 7 gives 1 - 0 = 1 and -3
        // gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.want);
        const int back = quil::compareVersions(c.b, c.a);
        // Both orders are checked, so a comparison that says "newer" both ways is caught.
        EXPECT_EQ((back > 0) - (back < 0), -c.want) << "not antisymmetric";
    }
}

// The cases require https, the exact host in any case, no user name or port, and a path under the
// downloads directory that ends in .pkg before any query or fragment.
TEST(UpdateAddresses, OnlyTheDownloadAreaOfTheMakerHost) {
    const std::string host = "dl.maker.test";
    struct Case { const char* why; std::string address; bool ok; };
    // Escapes are judged after decoding: %62 is allowed as a letter, while escaped dots, escaped
    // slashes, escaped control bytes and malformed escapes are refused.
    const Case cases[] = {
        {"the download area", "https://dl.maker.test/quillane/downloads/Quillane-1.0.pkg", true},
        {"host and scheme in capitals", "HTTPS://DL.Maker.Test/quillane/downloads/a.pkg", true},
        {"a query after the path", "https://dl.maker.test/quillane/downloads/a.pkg?from=check", true},
        {"an escaped letter in the name", "https://dl.maker.test/quillane/downloads/a%62.pkg", true},
        {"scheme http", "http://dl.maker.test/quillane/downloads/a.pkg", false},
        {"no scheme", "dl.maker.test/quillane/downloads/a.pkg", false},
        {"another host", "https://evil.test/quillane/downloads/a.pkg", false},
        {"the host as a suffix", "https://evil-dl.maker.test/quillane/downloads/a.pkg", false},
        {"the host as a prefix", "https://dl.maker.test.evil.test/quillane/downloads/a.pkg", false},
        {"the host as a user name", "https://dl.maker.test@evil.test/quillane/downloads/a.pkg", false},
        {"a user name before the host", "https://user@dl.maker.test/quillane/downloads/a.pkg", false},
        {"a port", "https://dl.maker.test:8443/quillane/downloads/a.pkg", false},
        {"a trailing dot on the host", "https://dl.maker.test./quillane/downloads/a.pkg", false},
        {"a path outside the area", "https://dl.maker.test/quillane/updates/a.pkg", false},
        {"the area's name without its slash", "https://dl.maker.test/quillane/downloadsX/a.pkg", false},
        {"climbing out of the area", "https://dl.maker.test/quillane/downloads/../../evil/a.pkg", false},
        {"climbing out with escaped dots", "https://dl.maker.test/quillane/downloads/%2e%2e/%2E%2E/x/a.pkg", false},
        {"an escaped slash", "https://dl.maker.test/quillane/downloads/..%2F..%2Fa.pkg", false},
        {"a backslash", "https://dl.maker.test/quillane/downloads/..\\a.pkg", false},
        {"another ending", "https://dl.maker.test/quillane/downloads/a.dmg", false},
        {"ending only in the query", "https://dl.maker.test/quillane/downloads/a.sh?x.pkg", false},
        {"ending only in the fragment", "https://dl.maker.test/quillane/downloads/a.sh#.pkg", false},
        {"no path", "https://dl.maker.test", false},
        {"a space", "https://dl.maker.test/quillane/downloads/a b.pkg", false},
        {"a line break", "https://dl.maker.test/quillane/downloads/a\n.pkg", false},
        {"an escaped control character", "https://dl.maker.test/quillane/downloads/a%0a.pkg", false},
        {"a broken escape", "https://dl.maker.test/quillane/downloads/a%G1.pkg", false},
        {"a non-ASCII host", "https://dl.m\xc3\xa4ker.test/quillane/downloads/a.pkg", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::isDownloadAddress(c.address, host), c.ok) << c.address;
    }
    // An empty host setting must not match an address whose host part is empty.
    EXPECT_FALSE(quil::isDownloadAddress("https:///quillane/downloads/a.pkg", "")) << "an empty host setting";
}

// decodeBase64 gives nullopt for anything other than the standard alphabet with exact padding, and
// an empty string for empty input.
TEST(UpdateBase64, StandardAlphabetWithPaddingOnly) {
    struct Case { const char* why; std::string text; std::optional<std::string> want; };
    const Case cases[] = {
        {"empty", "", std::string()},
        {"one byte", "YQ==", std::string("a")},
        {"two bytes", "YWI=", std::string("ab")},
        {"three bytes", "YWJj", std::string("abc")},
        {"every alphabet end", "+/+/", std::string("\xfb\xff\xbf", 3)},
        {"missing padding", "YQ", std::nullopt},
        {"padding inside", "YQ==YWJj", std::nullopt},
        {"padding then a letter", "YQ=a", std::nullopt},
        {"three padding characters", "Y===", std::nullopt},
        {"a line break", "YWJj\nYWJj", std::nullopt},
        {"URL-safe alphabet", "-_-_", std::nullopt},
        {"a NUL byte", std::string("YW\0j", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::decodeBase64(c.text), c.want);
    }
    // The 10 bytes include 0x00 and 0xff. Every prefix from 0 to 10 bytes is round-tripped, which
    // covers all three lengths modulo 3 and so every padding form.
    const std::string bytes("\x00\x01\xfe\xff quill", 10);
    for (std::size_t n = 0; n <= bytes.size(); ++n)
        EXPECT_EQ(quil::decodeBase64(quil::encodeBase64(bytes.substr(0, n))), bytes.substr(0, n)) << n;
}

// outcomeFor(answered, status, record, host) turns a fetch result into alert texts, a status and,
// only for Available, the download address.
TEST(UpdateOutcome, TextsForEveryEnd) {
    const std::string host = "dl.maker.test";
    const std::string url = "https://dl.maker.test/quillane/downloads/Quillane.pkg";
    // Builds a record with the product name the check expects, unless another one is given.
    auto record = [&](nlohmann::json version, nlohmann::json address, const char* product = "quillane-update") {
        nlohmann::json r = {{"product", product}, {"version", version}, {"url", address}};
        return std::optional<nlohmann::json>(r);
    };
    const quil::UpdateAlert upToDate{"You're up to date", "Quillane 0.9.2 is installed.", false};
    const quil::UpdateAlert invalid{"Invalid update information", "Installed version: 0.9.2", false};
    const quil::UpdateAlert unverified{"Could not verify update information",
                                       "Your installed plugin is unchanged. Try again later.", false};
    auto available = [](const char* v) {
        return quil::UpdateAlert{std::string("Quillane ") + v,
                                 "An update is available. Download the installer, quit Resolve, then install it.",
                                 true};
    };
    struct Case {
        const char* why;
        bool answered;
        long status;
        std::optional<nlohmann::json> record;
        quil::UpdateAlert want;
        bool offersAddress;
    };
    nlohmann::json noUrl = {{"product", "quillane-update"}, {"version", "1.0"}};
    // Failing the answer, the 200 status or the product gives "could not verify". A record that
    // passes these but has a bad version or url gives "invalid", even when its version is older,
    // so the url is checked whatever the version comparison says.
    const Case cases[] = {
        {"the installed version", true, 200, record("0.9.2", url), upToDate, false},
        {"0.9.10 is newer", true, 200, record("0.9.10", url), available("0.9.10"), true},
        {"1.0 is newer", true, 200, record("1.0", url), available("1.0"), true},
        {"0.9.1 is older", true, 200, record("0.9.1", url), upToDate, false},
        {"version a number", true, 200, record(1.0, url), invalid, false},
        {"url not a string", true, 200, record("1.0", 7), invalid, false},
        {"url missing", true, 200, noUrl, invalid, false},
        {"url over http", true, 200, record("1.0", "http://dl.maker.test/quillane/downloads/Q.pkg"), invalid, false},
        {"url on another host", true, 200, record("1.0", "https://other.test/quillane/downloads/Q.pkg"), invalid,
         false},
        {"url outside the area", true, 200, record("1.0", "https://dl.maker.test/Q.pkg"), invalid, false},
        {"url with another ending", true, 200, record("1.0", "https://dl.maker.test/quillane/downloads/Q.zip"),
         invalid, false},
        {"an older version with a bad url is still invalid", true, 200, record("0.9.1", "https://x.test/a.pkg"),
         invalid, false},
        {"another product", true, 200, record("1.0", url, "quillane-beta"), unverified, false},
        {"product missing", true, 200, nlohmann::json{{"version", "1.0"}, {"url", url}}, unverified, false},
        {"no verified record", true, 200, std::nullopt, unverified, false},
        {"status other than 200", true, 203, record("1.0", url), unverified, false},
        {"transport failure", false, 0, record("1.0", url), unverified, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const quil::UpdateOutcome got = quil::outcomeFor(c.answered, c.status, c.record, host);
        EXPECT_EQ(got.alert.message, c.want.message);
        EXPECT_EQ(got.alert.informative, c.want.informative);
        EXPECT_EQ(got.alert.offersDownload, c.want.offersDownload);
        // The download address is the record's url when an update is offered, and otherwise empty.
        EXPECT_EQ(got.downloadAddress, c.offersAddress ? url : "");
        EXPECT_EQ(got.status == quil::UpdateStatus::Available, c.offersAddress);
    }
    // The text shown while a check runs; its ellipsis is the single character U+2026.
    const quil::UpdateAlert checking = quil::checkingOutcome().alert;
    EXPECT_EQ(checking, (quil::UpdateAlert{"Checking for updates\u2026", "Installed version: 0.9.2", false}));
}

}  // namespace
