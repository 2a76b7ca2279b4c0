#include "preview/stream_credentials.h"

#include <gtest/gtest.h>

namespace morvane::http {
namespace {

TEST(ParseYtDlpCookies, FoldsAttributesIntoTheCookieBefore) {
    using C = PreviewCookie;
    struct Row {
        std::string text;
        std::vector<PreviewCookie> cookies;
    };
    std::vector<Row> const rows = {
        {"a=\"1\"; Domain=d1; Path=/v; Secure; b=2", {C{"a", "1", "d1", "/v"}, C{"b", "2", "", "/"}}},
        {"Domain=ignored; x=y", {C{"x", "y", "", "/"}}},
        {"flag; k=v=w", {C{"flag", "", "", "/"}, C{"k", "v=w", "", "/"}}},
        {" ;; \t a = 1 ;", {C{"a ", " 1", "", "/"}}},
        {"\xC2\xA0"
         "c=3\xE3\x80\x80",
         {C{"c", "3", "", "/"}}},
        {"=v; PATH=\"/q\"; HttpOnly; Max-Age=5; SameSite=Lax", {C{"", "v", "", "\"/q\""}}},
        {"", {}},
    };
    for (auto const& row : rows) {
        EXPECT_EQ(parse_yt_dlp_cookies(row.text), row.cookies) << row.text;
    }
}

TEST(PreviewStreamTables, RememberAndLookUpByPage) {
    remember_preview_stream("https://www.tiktok.com/@u/video/9", "https://v16.tiktokcdn.com/a.mp4",
                            {{"http_headers", {{"Referer", "https://www.tiktok.com/"}}}, {"cookies", "tt=1"}});
    auto const found = preview_stream_for_page("https://www.tiktok.com/@u/video/9");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->first, "https://v16.tiktokcdn.com/a.mp4");
    EXPECT_EQ(found->second.cookies, "tt=1");
    EXPECT_EQ(found->second.http_headers.at("Referer"), "https://www.tiktok.com/");
    EXPECT_FALSE(preview_stream_for_page("https://www.tiktok.com/@u/video/other").has_value());

    // A format whose members have other types still leaves a record.
    remember_preview_stream("https://p/2", "https://s/2", {{"http_headers", "nope"}, {"cookies", 3}});
    auto const bare = preview_stream_for_page("https://p/2");
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->second.cookies.empty());
    EXPECT_TRUE(bare->second.http_headers.empty());
}

TEST(PreviewStreamTables, EmptyBothTablesPastTheLimit) {
    // Fill to exactly 201 streams (some may already be there from other tests in this process).
    for (int i = 0; preview_table_sizes().first < kPreviewTableLimit + 1; ++i) {
        remember_preview_stream("https://page/" + std::to_string(i), "https://stream/" + std::to_string(i), {});
    }
    EXPECT_EQ(preview_table_sizes().first, 201U);
    remember_preview_stream("https://page/0", "https://stream/0", {}); // already recorded: still empties
    EXPECT_EQ(preview_table_sizes(), (std::pair<std::size_t, std::size_t>{1, 1}));
}

} // namespace
} // namespace morvane::http
