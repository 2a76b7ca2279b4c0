#include <gtest/gtest.h>

#include <string>

#include "shell/trim.h"

namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in;
        std::string out;
    };
    for (auto const& c : std::vector<Case>{
             {"", ""},
             {" \t\r\n\v\f", ""},
             {"  a b  ", "a b"},
             {"\xC2\xA0x\xE3\x80\x80", "x"},             // no-break space, ideographic space
             {"\xE2\x80\xA8x\xC2\x85", "x"},             // line separator, next line
             {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}, // letters stay
             {"\x85x\xA0", "\x85x\xA0"},                 // stray bytes are not white space
             {"x\xE3\x80", "x\xE3\x80"},                 // a cut sequence stays
         }) {
        EXPECT_EQ(morvane::shell::trim(c.in), c.out);
    }
}

} // namespace
