/*
 * Checks the text helpers. lossy_utf8 replaces each maximal invalid UTF-8 subpart with U+FFFD and
 * keeps valid sequences and NUL bytes. take_chars counts code points, not bytes. fixed and
 * shortest print numbers with a dot even while a decimal-comma locale is in force.
 */
#include <gtest/gtest.h>

#include "support/comma_locale.h"
#include "toolchain/text.h"

#include <cstdio>
#include <limits>

using morvane::text::lossy_utf8;
using morvane::text::take_chars;

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
    EXPECT_EQ(lossy_utf8("plain"), "plain");
    EXPECT_EQ(lossy_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(lossy_utf8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");             // truncated 3-byte sequence: one U+FFFD
    EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD"); // overlong
    EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(lossy_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
    EXPECT_EQ(lossy_utf8("\xF4\x90\x80\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // > U+10FFFF
    EXPECT_EQ(lossy_utf8(std::string_view{"a\0b", 3}), std::string("a\0b", 3));
}

TEST(TakeChars, CountsScalarValuesNotBytes) {
    EXPECT_EQ(take_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
    EXPECT_EQ(take_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
    // A count past the end returns the whole string.
    EXPECT_EQ(take_chars("abc", 10), "abc");
    EXPECT_EQ(take_chars("abc", 0), "");
}

TEST(MachineNumbers, KeepTheirDotUnderADecimalCommaLocale) {
    morvane::test::ScopedCommaLocale german;
    char printed[32];
    std::snprintf(printed, sizeof printed, "%.3f", 2.5);
    ASSERT_STREQ(printed, "2,500"); // the locale is in force
    using morvane::text::fixed;
    using morvane::text::shortest;
    EXPECT_EQ(fixed(2.5, 3), "2.500");
    EXPECT_EQ(fixed(2.4990004, 6), "2.499000");
    // -0.25 is exact in binary, and one decimal gives -0.2, so ties round to the even digit as
    // printf does.
    EXPECT_EQ(fixed(-0.25, 1), "-0.2");
    EXPECT_EQ(fixed(7, 0), "7");
    // 1e300 with three decimals is 301 integer digits, a dot and three decimals, 305 characters in
    // all, so the output is not cut short.
    EXPECT_EQ(fixed(1e300, 3).size(), 305U);
    EXPECT_EQ(fixed(std::numeric_limits<double>::infinity(), 3), "inf");
    EXPECT_EQ(shortest(29.97), "29.97");
    EXPECT_EQ(shortest(25), "25");
}
