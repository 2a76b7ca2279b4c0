/*
 * Table-driven checks of file_name::clean and file_name::fit. clean turns each hidden,
 * direction-changing, control or slash character, and each byte that is not valid UTF-8, into one
 * underscore, and keeps visible text in any script. fit cleans a stem and cuts only the stem, so
 * that stem plus suffix is no longer than kNameMax.
 */
#include "platform/file_name.h"

#include <string>

#include <gtest/gtest.h>

namespace morvane::file_name {
namespace {

TEST(FileName, CleanWritesEveryHiddenOrMisleadingCharacterAsAnUnderscore) {
    struct Case {
        char const* name;
        std::string in;
        std::string out;
    };
    Case const cases[] = {
        {"letters, blanks, punctuation and other scripts stay", "Caf\u00e9 \u00ab\u65e5\u672c\u00bb (1) 100%.mp4",
         "Caf\u00e9 \u00ab\u65e5\u672c\u00bb (1) 100%.mp4"},
        {"an emoji stays", "\U0001F3B8 live", "\U0001F3B8 live"},
        {"a right-to-left override and a mark", "Invoice\u202Egnp.exe\u200F", "Invoice_gnp.exe_"},
        {"isolates, embeddings, the Arabic letter mark", "a\u2066b\u2069c\u202Ad\u061Ce", "a_b_c_d_e"},
        {"invisible format characters", "a\u200Bb\u2060c\uFEFFd\U000E0041e\u00ADf", "a_b_c_d_e_f"},
        {"controls: C0, DEL, C1, line and paragraph separators",
         std::string{"a\x01"
                     "b\tc\x7F"
                     "d\u0085e\u2028f\u2029"},
         "a_b_c_d_e_f_"},
        {"a slash", "AC/DC", "AC_DC"},
        {"a NUL", std::string{"a\0b", 3}, "a_b"},
        {"bytes that are not UTF-8: one each", "a\xFF\xC3(\xE2\x82 \xED\xA0\x80", "a__(__ ___"},
        {"an overlong form", "\xC0\xAF", "__"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clean(c.in), c.out);
    }
}

TEST(FileName, FitCleansAndCutsTheStemOnly) {
    EXPECT_EQ(fit("a\u202Eb", ".mp4"), "a_b.mp4");
    std::string const long_stem(300, 'x');
    // The suffix " (1).mp4" is 8 bytes long, so the 300 x's are cut to kNameMax - 8. The whole
    // name is then exactly kNameMax, and the suffix is untouched.
    EXPECT_EQ(fit(long_stem, " (1).mp4"), std::string(kNameMax - 8, 'x') + " (1).mp4");
}

} // namespace
} // namespace morvane::file_name
