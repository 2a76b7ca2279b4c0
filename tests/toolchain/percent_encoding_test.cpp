/*
 * Checks percent_encode and percent_decode. Encoding keeps only ASCII letters, digits and -._~ and
 * writes every other byte, including bytes above 0x7F, as %XX with uppercase hex digits. Decoding
 * is the same byte-level check as the standalone decode test.
 */
#include <gtest/gtest.h>

#include "toolchain/percent_encoding.h"

using morvane::text::percent_decode;
using morvane::text::percent_encode;

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode(" \n()&=+/?%"), "%20%0A%28%29%26%3D%2B%2F%3F%25");
    // Each byte of a multi-byte sequence is escaped on its own; the input is not read as
    // characters.
    EXPECT_EQ(percent_encode("\xE2\x80\xA6"), "%E2%80%A6");
}

TEST(PercentDecode, EscapesBecomeRawBytesAndEverythingElseStays) {
    EXPECT_EQ(percent_decode("a%20b%2f%2F"), "a b//");
    EXPECT_EQ(percent_decode("%ff%00"), std::string("\xff\0", 2)); // bytes, not checked as text
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("100%"), "100%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%zz%g1"), "%zz%g1");
    EXPECT_EQ(percent_decode("%%41"), "%A");
}
