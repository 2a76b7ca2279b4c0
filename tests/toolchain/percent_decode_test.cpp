/*
 * Checks that percent_decode turns each %XX escape, in either hex case, into its raw byte, and
 * copies plus signs, trailing percents and malformed escapes unchanged.
 */
#include <gtest/gtest.h>

#include "toolchain/percent_decode.h"

using morvane::text::percent_decode;

TEST(PercentDecode, EscapesBecomeRawBytesAndEverythingElseStays) {
    EXPECT_EQ(percent_decode("a%20b%2f%2F"), "a b//");
    EXPECT_EQ(percent_decode("%ff%00"), std::string("\xff\0", 2)); // bytes, not checked as text
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%g1"), "%zz%g1");
    // In "%%41" the first percent is followed by "%4", not two hex digits, so it is kept and
    // decoding resumes at the second percent, which takes 41.
    EXPECT_EQ(percent_decode("%%41"), "%A");
}
