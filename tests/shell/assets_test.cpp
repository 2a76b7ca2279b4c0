#include <gtest/gtest.h>

#include <set>

#include "shell/assets.h"

using namespace morvane::shell;

TEST(EmbeddedAssets, HoldTheStartPageAsHtml) {
    auto const* index = find_asset("index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime_type, "text/html");
    EXPECT_NE(index->bytes().find("<html"), std::string_view::npos);
    EXPECT_EQ(index->data[index->size], 0); // bytes are followed by a NUL, not part of the size
}

TEST(EmbeddedAssets, EveryFileHasARelativePathAndAKnownTypeForItsExtension) {
    std::set<std::string_view> seen;
    for (auto const& asset : embedded_assets()) {
        EXPECT_FALSE(asset.path.empty());
        EXPECT_NE(asset.path.front(), '/');
        EXPECT_TRUE(seen.insert(asset.path).second) << asset.path;
        EXPECT_EQ(find_asset(asset.path), &asset);
        if (asset.path.ends_with(".js")) {
            EXPECT_EQ(asset.mime_type, "text/javascript") << asset.path;
        } else if (asset.path.ends_with(".css")) {
            EXPECT_EQ(asset.mime_type, "text/css") << asset.path;
        } else if (asset.path.ends_with(".svg")) {
            EXPECT_EQ(asset.mime_type, "image/svg+xml") << asset.path;
        } else if (asset.path.ends_with(".woff2")) {
            EXPECT_EQ(asset.mime_type, "font/woff2") << asset.path;
        }
    }
}

TEST(EmbeddedAssets, RequestPathsFallBackToTheStartPage) {
    Asset const& index = *find_asset("index.html");
    for (std::string_view path : {"/", "", "/settings", "/export/42", "/assets/", "/missing.js", "/index.html?x=1",
                                  "/%69ndex.html", "//index.html", "/../index.html"}) {
        EXPECT_EQ(&asset_for_request_path(path), &index) << path;
    }
    for (auto const& asset : embedded_assets()) {
        std::string const path = "/" + std::string{asset.path};
        EXPECT_EQ(&asset_for_request_path(path), &asset) << path;
        EXPECT_EQ(&asset_for_request_path(path + "?v=3#top"), &asset) << path;
    }
    EXPECT_EQ(find_asset("nope"), nullptr);
}
