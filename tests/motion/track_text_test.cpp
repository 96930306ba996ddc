/*
 * Pins down the text form of a Track: encode writes a header of magic, start and sample count,
 * then five numbers per sample, each spelled as printf "%.17g" spells it in the "C" locale, and
 * decode reads the text back bit for bit. Decode is also checked to ignore how whitespace splits
 * the tokens, to accept any spelling of the same number, to throw one of three fixed messages for
 * each kind of malformed text, to keep the decimal point under a comma locale, and to stay within
 * those three messages on thousands of randomly mutated texts.
 */
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <random>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "motion/track.h"
#include "kit/thrown_message.h"

namespace {

using quil::test::kNoError;
using quil::Motion;
using quil::Track;

// The three messages decode throws: header faults (magic, start, count), faults inside a counted
// sample, and anything left after the last counted sample. The mutation test accepts no other
// message.
const std::string kBadData = "Invalid tracking data. Analyze again.";
const std::string kBadSample = "Invalid tracking sample.";
const std::string kBadTrailing = "Invalid trailing tracking data.";

// The message decode throws, or kNoError when the text decodes.
std::string decodeError(const std::string& text) {
    return quil::test::thrownMessage([&] { Track::decode(text); });
}

// Compares bit patterns rather than values, so -0.0 differs from 0.0 here although == calls them
// equal.
bool sameBits(double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); }

void expectSameTrack(const Track& got, const Track& want) {
    EXPECT_TRUE(sameBits(got.start, want.start));
    // ASSERT returns from this helper only, which stops the loop from indexing past the shorter
    // vector.
    ASSERT_EQ(got.frames.size(), want.frames.size());
    for (std::size_t k = 0; k < want.frames.size(); ++k) {
        const Motion& g = got.frames[k];
        const Motion& w = want.frames[k];
        EXPECT_TRUE(sameBits(g.a, w.a) && sameBits(g.b, w.b) && sameBits(g.tx, w.tx) &&
                    sameBits(g.ty, w.ty) && sameBits(g.confidence, w.confidence))
            << "sample " << k;
    }
}

// One-sample track whose start and tx carry `v`, to look at a number's text.
std::string encodedNumber(double v) {
    Track t;
    t.start = v;
    const std::string text = t.encode();  // "QUIL1 <v> 0\n"
    // The prefix "QUIL1 " is 6 characters and the suffix " 0\n" is 3. For v = 0.5 the text is
    // "QUIL1 0.5 0\n", 12 characters, and substr(6, 3) gives "0.5". No sample is written, so only
    // start carries v.
    return text.substr(6, text.size() - 6 - 3);
}

TEST(TrackEncode, ExactTextOfOneIdentitySample) {
    Track t;
    t.start = 12;
    t.frames = {Motion{1, 0, 0, 0, 1}};
    // Header fields are separated by spaces and ended by a line feed; each sample is a line of a,
    // b, tx, ty, confidence. An empty track still gets its header.
    EXPECT_EQ(t.encode(), "QUIL1 12 1\n1 0 0 0 1\n");
    EXPECT_EQ(Track{}.encode(), "QUIL1 0 0\n");
}

TEST(TrackEncode, NumbersAsPrintfG17) {
    struct Case {
        double v;
        const char* want;
    };
    const Case cases[] = {
        {1, "1"},
        {0, "0"},
        {-0.0, "-0"},
        {0.1, "0.10000000000000001"},
        {1e-20, "9.9999999999999995e-21"},  // the nearest double lies just below 1e-20
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {1e16, "10000000000000000"},  // 17 digits still fit the fixed form
        {1e17, "1e+17"},
        {1e-5, "1.0000000000000001e-05"},  // exponent form below 1e-4, two exponent digits
        {0.0001, "0.0001"},
        {std::numeric_limits<double>::denorm_min(), "4.9406564584124654e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(encodedNumber(c.v), c.want);
    }
    // Against the C library itself (the test runs in the "C" locale) on random bit patterns.
    std::mt19937_64 rng(17);
    for (int i = 0; i < 2000; ++i) {
        const double v = std::bit_cast<double>(rng());
        if (!std::isfinite(v)) continue;
        char want[64];
        std::snprintf(want, sizeof want, "%.17g", v);
        ASSERT_EQ(encodedNumber(v), want);
    }
}

// Seventeen significant digits are enough to bring any double back exactly, so decode(encode(t))
// must match every bit, including negative zeros and the smallest subnormal.
TEST(TrackDecode, RoundTripIsBitExact) {
    Track t;
    t.start = -250;
    t.frames = {Motion{1, 0, 0, 0, 1},
                Motion{-0.0, 1, -0.0, 0.0, 0},  // negative zeros survive
                Motion{1e-6, 0, std::numeric_limits<double>::denorm_min(), -1e300, -3},
                Motion{0.99999999999999989, 0.1, 1.0 / 3, -2.0 / 3, 0.7}};
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> any(-2, 2);
    // a stays in 0.8..1.2 and b in -0.2..0.2, keeping each sample well above the decoder's minimum
    // scale; tx, ty and confidence may be any value in -2..2.
    for (int k = 0; k < 500; ++k) t.frames.push_back({1 + any(rng) * 0.1, any(rng) * 0.1, any(rng), any(rng), any(rng)});
    expectSameTrack(Track::decode(t.encode()), t);

    Track empty;
    expectSameTrack(Track::decode(empty.encode()), empty);
}

// Decode reads whitespace-separated tokens, so line feeds, carriage returns, tabs and leading
// blanks all act alike, and numbers are compared by value, not by spelling.
TEST(TrackDecode, LineStructurePlaysNoPart) {
    Track want;
    want.start = 3;
    want.frames = {Motion{1, 0, 0, 0, 1}, Motion{0.5, 0.25, -0.125, 2, 0.75}};
    struct Case {
        const char* why;
        std::string text;
    };
    const Case cases[] = {
        {"as written", "QUIL1 3 2\n1 0 0 0 1\n0.5 0.25 -0.125 2 0.75\n"},
        {"on one line", "QUIL1 3 2 1 0 0 0 1 0.5 0.25 -0.125 2 0.75"},
        {"extra line feeds at the end", "QUIL1 3 2\n1 0 0 0 1\n0.5 0.25 -0.125 2 0.75\n\n\n"},
        {"CR LF, tabs and leading space", "\r\n QUIL1\t3\t2\r\n1 0 0 0 1\r\n0.5 0.25 -0.125 2 0.75\r\n"},
        {"other spellings of the same numbers", "QUIL1 3.0 2\n1e0 0.0 0 0 1\n5e-1 .25 -1.25e-1 +2 0.75\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        expectSameTrack(Track::decode(c.text), want);
    }
}

TEST(TrackDecode, EmptyTracks) {
    // Fully empty text decodes to an empty track with start 0, while text of whitespace alone is
    // rejected as bad data in the malformed cases below.
    for (const std::string text : {"", "QUIL1 0 0", "QUIL1 0 0\n", "QUIL1 0 0\n\n\n"}) {
        SCOPED_TRACE(text);
        const Track t = Track::decode(text);
        EXPECT_EQ(t.start, 0);
        EXPECT_TRUE(t.frames.empty());
    }
}

TEST(TrackDecode, EachMalformedTextHasItsMessage) {
    // A valid one-sample text, used as the prefix for the trailing-data cases and as the passing
    // control at the end.
    const std::string one = "QUIL1 5 1\n1 0 0 0 1\n";
    struct Case {
        const char* why;
        std::string text;
        // A reference is enough because each case refers to one of the file-level message
        // constants, which outlive the array.
        const std::string& want;
    };
    // Every case fails on exactly one point. A sample with too few numbers, or fewer samples than
    // counted, is a sample fault, not a header fault; 10001 is one above the limit the next test
    // accepts.
    const Case cases[] = {
        {"only whitespace", " \n", kBadData},
        {"different magic", "QUIL2 5 1\n1 0 0 0 1\n", kBadData},
        {"magic with a suffix", "QUIL1x 5 1\n1 0 0 0 1\n", kBadData},
        {"lower-case magic", "quil1 5 1\n1 0 0 0 1\n", kBadData},
        {"start is nan", "QUIL1 nan 1\n1 0 0 0 1\n", kBadData},
        {"start is inf", "QUIL1 -inf 0\n", kBadData},
        {"start overflows", "QUIL1 1e400 0\n", kBadData},
        {"start missing", "QUIL1", kBadData},
        {"count missing", "QUIL1 5", kBadData},
        {"count missing before a line feed", "QUIL1 5\n", kBadData},
        {"count 10001", "QUIL1 5 10001\n", kBadData},
        {"count far too large", "QUIL1 5 99999999999999999999999\n", kBadData},
        {"negative count", "QUIL1 5 -1\n", kBadData},
        {"count not a number", "QUIL1 5 x\n", kBadData},
        {"zero scale", "QUIL1 5 1\n0 0 0 0 1\n", kBadSample},
        {"scale just below 1e-6", "QUIL1 5 1\n9.99e-07 0 0 0 1\n", kBadSample},
        {"last sample has four numbers", "QUIL1 5 2\n1 0 0 0 1\n1 0 0 0\n", kBadSample},
        {"sample contains inf", "QUIL1 5 1\n1 0 inf 0 1\n", kBadSample},
        {"confidence is nan", "QUIL1 5 1\n1 0 0 0 nan\n", kBadSample},
        {"sample overflows", "QUIL1 5 1\n1 0 1e999 0 1\n", kBadSample},
        {"comma decimal", "QUIL1 5 1\n1 0,5 0 0 1\n", kBadSample},
        {"fewer samples than counted", "QUIL1 5 3\n1 0 0 0 1\n", kBadSample},
        {"one more number", one + "7\n", kBadTrailing},
        {"a word after the samples", one + "end", kBadTrailing},
        {"text glued to the last number", "QUIL1 5 1\n1 0 0 0 1x", kBadTrailing},
        {"a NUL after the samples", one + std::string(1, '\0'), kBadTrailing},
        {"a NUL and more after the samples", one + std::string(1, '\0') + "1 0 0 0 1", kBadTrailing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(decodeError(c.text), c.want);
    }
    // Controls at the edges: a zoom of exactly 1e-6 passes where 9.99e-07 fails, and confidence
    // has no range beyond being finite.
    EXPECT_EQ(decodeError(one), kNoError);
    EXPECT_EQ(decodeError("QUIL1 5 1\n1e-6 0 0 0 1\n"), kNoError) << "a zoom of exactly 1e-6 is allowed";
    EXPECT_EQ(decodeError("QUIL1 5 1\n1 0 0 0 -7.5\n"), kNoError) << "any finite confidence";
}

// A count equal to kMaxTrackSamples still decodes, so the limit is inclusive; default Motion
// values pass the sample check.
TEST(TrackDecode, TenThousandSamplesIsTheLimit) {
    Track t;
    t.frames.assign(quil::kMaxTrackSamples, Motion{});
    EXPECT_EQ(Track::decode(t.encode()).frames.size(), quil::kMaxTrackSamples);
}

// Makes the global C++ locale and, where it exists, the C locale use a decimal comma
// for the lifetime of the object.
class CommaLocale {
public:
    // Captures the current C++ global locale before anything changes, so the destructor can
    // restore it.
    CommaLocale() : previous_(std::locale()) {
        // Passing nullptr only queries the C locale. The returned name is copied into a string
        // because a later setlocale call may overwrite it.
        const char* saved = std::setlocale(LC_ALL, nullptr);
        previousC_ = saved ? saved : "C";
        // std::locale(name) throws std::runtime_error when the named locale is not installed, so
        // each name is tried in turn and the first installed one wins.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"}) {
            try {
                // Making a named locale global also sets the C locale, so printf and strtod see
                // the decimal comma too.
                std::locale::global(std::locale(name));  // also sets the C locale
                named_ = name;
                return;
            } catch (const std::runtime_error&) {
            }
        }
        // No comma locale installed: at least the C++ side uses a decimal comma.
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    // Restores the C++ locale first, since installing a named one would reset the C locale, then
    // puts back the exact saved C locale string.
    ~CommaLocale() {
        std::locale::global(previous_);
        std::setlocale(LC_ALL, previousC_.c_str());
    }
    // Empty when only the numpunct fallback is active.
    const std::string& named() const { return named_; }

private:
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    std::locale previous_;
    std::string previousC_;
    std::string named_;
};

TEST(TrackDecode, DecimalPointWhateverTheLocale) {
    Track t;
    t.start = 1.5;
    t.frames = {Motion{1, 0, 0, 0, 1}, Motion{0.5, -0.25, 0.125, 1e-20, 0.75}};
    const std::string cText = t.encode();

    CommaLocale comma;
    // With a named locale active, snprintf confirms that the C library itself now writes a decimal
    // comma, so the encode checks below mean something.
    if (!comma.named().empty()) {
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 0.5);
        ASSERT_STREQ(probe, "0,5") << "locale " << comma.named() << " should use a decimal comma";
    } else {
        std::printf("no comma-decimal locale installed; using a C++ numpunct facet only\n");
    }
    // Holds on both paths: the global C++ locale uses a comma.
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');

    // Encode ignores the current locale, so its text equals the one made in the "C" locale.
    EXPECT_EQ(t.encode(), cText);
    EXPECT_EQ(t.encode(), "QUIL1 1.5 2\n1 0 0 0 1\n0.5 -0.25 0.125 9.9999999999999995e-21 0.75\n");
    expectSameTrack(Track::decode(cText), t);
    // Decode keeps the point as its only decimal separator even while the locale uses a comma.
    EXPECT_EQ(decodeError("QUIL1 5 1\n1 0,5 0 0 1\n"), kBadSample);
}

// Each round applies one to four random edits to a valid text; decode must either succeed or throw
// std::runtime_error with one of the three messages. Any other exception type escapes the catch
// and fails the test.
TEST(TrackDecode, MutatedTextsDecodeOrFailWithOneOfTheMessages) {
    Track t;
    t.start = 42;
    t.frames = {Motion{1, 0, 0, 0, 1}, Motion{1.0001, -0.002, 0.0123, -0.004, 0.93},
                Motion{0.9998, 0.0031, 0.0251, -0.0079, 0.88}};
    const std::string valid = t.encode();
    const std::string alphabet = "0123456789.-+eE \n\tQUILnaif\0x";
    std::mt19937 rng(4711);
    const auto pick = [&](std::size_t n) { return std::size_t(rng() % n); };
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        const int edits = 1 + int(pick(4));
        // Stops when the text is empty, since pick(0) would take a modulo by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = pick(text.size());
            switch (pick(5)) {
                case 0: text[at] = alphabet[pick(alphabet.size())]; break;
                case 1: text.insert(at, 1, alphabet[pick(alphabet.size())]); break;
                case 2: text.erase(at, 1 + pick(4)); break;
                // Truncates the text at the chosen position.
                case 3: text.resize(at); break;
                // Writes an arbitrary byte, including NUL and values above 127.
                case 4: text[at] = char(rng()); break;
            }
        }
        try {
            Track::decode(text);
            ++decoded;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            ASSERT_TRUE(what == kBadData || what == kBadSample || what == kBadTrailing)
                << "unexpected message \"" << what << "\" for text \"" << text << "\"";
        }
    }
    // The fixed seed makes the count of decoded rounds the same on every run.
    EXPECT_GT(decoded, 0) << "some mutations (e.g. changed digits) still form valid tracks";
}

}  // namespace
