/*
 * Tests the text rules behind preset names and the preset list in LibraryContents. utf16Length
 * counts UTF-16 units, with bytes outside a valid sequence counted one each. presetName trims
 * white space, including Unicode spaces, and refuses empty names or names over 80 units.
 * savePreset, deletePreset and presetNames are checked for replacement, removal and case-blind
 * ordering.
 */
#include "studio/preset_store.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/library_text.h"

namespace {

const std::string kEmoji = "\xF0\x9F\x8E\x9E";  // U+1F39E: two UTF-16 units, four bytes

// Builds n copies of s, used for the multi-byte length cases.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(LibraryText, Utf16Length) {
    struct Case {
        const char* why;
        std::string text;
        std::size_t units;
    };
    // Worked case for "mixed": a, é and z count one unit each and the emoji two, so 1 + 1 + 2 + 1
    // = 5.
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII counts bytes", "abc", 3},
        {"two-byte sequence is one unit", "\xC3\xA9", 1},
        {"three-byte sequence is one unit", "\xE2\x9C\x93", 1},
        {"beyond the BMP is a surrogate pair", kEmoji, 2},
        {"mixed", "a\xC3\xA9" + kEmoji + "z", 5},
        {"stray continuation byte counts one", "\x80", 1},
        {"truncated sequence counts per byte", "\xF0\x9F", 2},
        {"overlong encoding counts per byte", "\xC0\xAF", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::utf16Length(c.text), c.units);
    }
}

TEST(PresetStore, NamesAreTrimmedAndLimitedInUtf16Units) {
    struct Case {
        const char* why;
        std::string typed;
        std::optional<std::string> name;
    };
    // The limit is 80 UTF-16 units after trimming; 40 emoji reach exactly 80, and 80 two-byte
    // letters count 80 although they take 160 bytes.
    const Case cases[] = {
        {"plain", "Dusk", "Dusk"},
        {"spaces and line breaks around", " \t\r\n Dusk look \n", "Dusk look"},
        {"no-break and ideographic spaces around", "\xC2\xA0" "Dusk" "\xE3\x80\x80", "Dusk"},
        {"line separator around", "\xE2\x80\xA8" "Dusk" "\xE2\x80\xA9", "Dusk"},
        {"inner white space stays", "a \n b", "a \n b"},
        {"empty", "", std::nullopt},
        {"white space only", " \t\n\xC2\xA0 ", std::nullopt},
        {"80 units", std::string(80, 'n'), std::string(80, 'n')},
        {"81 units", std::string(81, 'n'), std::nullopt},
        {"81 typed, 80 after trimming", " " + std::string(80, 'n'), std::string(80, 'n')},
        {"40 emoji are 80 units", repeat(kEmoji, 40), repeat(kEmoji, 40)},
        {"40 emoji and a letter are 81 units", repeat(kEmoji, 40) + "a", std::nullopt},
        {"80 accented letters are 160 bytes but 80 units", repeat("\xC3\xA9", 80), repeat("\xC3\xA9", 80)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(quil::presetName(c.typed), c.name);
    }
}

TEST(PresetStore, SaveReplacesDeleteRemovesNamesSortIgnoringCase) {
    quil::LibraryContents library;
    quil::savePreset(library, "beta", "{1}");
    quil::savePreset(library, "Alpha", "{2}");
    quil::savePreset(library, "alpha", "{3}");
    quil::savePreset(library, "Charlie", "{4}");
    quil::savePreset(library, "beta", "{5}");  // same name: replaced
    EXPECT_EQ(library.presets.size(), 4u);
    EXPECT_EQ(library.presets.at("beta"), "{5}");
    // "Alpha" and "alpha" tie when case is ignored and come out uppercase first; "beta" sorts
    // before "Charlie" despite its lowercase b.
    EXPECT_EQ(quil::presetNames(library), (std::vector<std::string>{"Alpha", "alpha", "beta", "Charlie"}));
    quil::deletePreset(library, "alpha");
    // Deleting a name that is not there is a quiet no-op.
    quil::deletePreset(library, "nothing of that name");
    EXPECT_EQ(quil::presetNames(library), (std::vector<std::string>{"Alpha", "beta", "Charlie"}));
}

}  // namespace
