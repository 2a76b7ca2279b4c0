// The updater's parts: versions, the feed, minisign signatures and the installation swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/config/app_config.h"
#include "shell/updates/install.h"
#include "shell/updates/rollback.h"
#include "shell/updates/manifest.h"
#include "shell/updates/minisign.h"
#include "shell/updates/version.h"
#include "shell/update_fixtures.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::updates;

namespace {

TEST(Version, OrdersBySemanticVersionPrecedence) {
    std::vector<std::string> const ascending{
        "0.1.9",         "0.1.45",         "0.1.46-alpha", "0.1.46-alpha.1", "0.1.46-alpha.beta",
        "0.1.46-beta.2", "0.1.46-beta.11", "0.1.46-rc.1",  "0.1.46",         "0.2.0",
        "1.0.0",         "10.0.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto const a = parse_version(ascending[i]);
        auto const b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare(*b, *a) > 0);
    }
    EXPECT_TRUE(compare(*parse_version("v0.1.46+build.7"), *parse_version("0.1.46")) == 0);
    for (char const* bad : {"", "0.1", "0.1.x", "01.1.1", "0.1.46-", "0.1.46-a..b", "1.2.3.4", "0.1.-1"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

TEST(Manifest, ReadsTheFeed) {
    auto const m = parse_manifest(R"({"version":"0.2.0","notes":"Faster","pub_date":"2026-12-01T00:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"},
                     "darwin-aarch64":{"url":"https://h/m.tar.gz","signature":"bQ=="}}})");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.value().version, "0.2.0");
    EXPECT_EQ(m.value().notes, "Faster");
    EXPECT_EQ(m.value().platforms.at("linux-x86_64").url, "https://h/p.tar.gz");
    EXPECT_EQ(m.value().platforms.at("linux-x86_64").signature, "c2ln");

    auto const bare = parse_manifest(R"({"version":"0.2.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare.value().notes);
    EXPECT_FALSE(bare.value().pub_date);

    for (char const* bad : {"", "[]", R"({"platforms":{}})", R"({"version":"1.0.0"})",
                            R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})"}) {
        EXPECT_FALSE(parse_manifest(bad).ok()) << bad;
    }
}

class Minisign : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::update::SigningKey key;
    fs::path file = dir / "package.tar.gz";
    void SetUp() override { test::write_file(file, std::string(200'000, 'p') + "end"); }
    minisign::PublicKey public_key() const {
        auto k = minisign::parse_public_key_base64(key.pubkey());
        EXPECT_TRUE(k.ok());
        return k.value();
    }
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesInEitherForm) {
    auto const data = test::read_file(file);
    for (bool const legacy : {false, true}) {
        EXPECT_TRUE(minisign::verify(public_key(), key.signature(file, legacy), data).ok()) << legacy;
        EXPECT_TRUE(minisign::verify(public_key(), key.signature_file(file, legacy), data).ok()) << legacy;
    }
    auto const from_file = minisign::parse_public_key(test::read_file(key.pub()));
    ASSERT_TRUE(from_file.ok());
    EXPECT_EQ(from_file.value().key, public_key().key);
}

TEST_F(Minisign, RefusesEveryMismatchWithTheWordSignature) {
    auto const data = test::read_file(file);
    auto const sig = key.signature_file(file);
    test::update::SigningKey other;
    auto tampered = data;
    tampered[1000] ^= 1;
    auto forged_comment = sig;
    forged_comment.insert(forged_comment.find("\ntrusted comment: ") + 18, "x");

    std::vector<std::pair<std::string, shell::Result<>>> const cases{
        {"tampered", minisign::verify(public_key(), sig, tampered)},
        {"legacy tampered", minisign::verify(public_key(), key.signature(file, true), tampered)},
        {"other key", minisign::verify(public_key(), other.signature(file), data)},
        {"trusted comment", minisign::verify(public_key(), forged_comment, data)},
        {"garbage", minisign::verify(public_key(), "not base64!", data)},
        {"empty", minisign::verify(public_key(), "", data)},
    };
    for (auto const& [name, r] : cases) {
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_NE(r.error().find("signature"), std::string::npos) << name << ": " << r.error();
    }
}

TEST(MinisignKey, TheConfiguredKeyIsAMinisignPublicKey) {
    EXPECT_TRUE(minisign::parse_public_key_base64(config::UPDATER_PUBKEY).ok());
    EXPECT_FALSE(minisign::parse_public_key_base64("dW50cnVzdGVk").ok());
    EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nRWQ=\n").ok());
}

class Install : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path installed = dir / "opt" / "Morvane.app";
    void SetUp() override { test::update::make_tree(dir / "opt", "echo old"); }
    std::string package_of(std::string_view body, std::string_view app = "Morvane.app") {
        test::TempDir tree;
        test::update::make_tree(tree.path(), body, app);
        return test::update::make_package(tree.path(), dir / "p.tar.gz");
    }
    std::string installed_version() const {
        return test::read_file(installed / "Contents" / "Resources" / "version.txt");
    }
};

// The replaced installation stays beside until the new program has started; then only the bundle is left.
TEST_F(Install, ReplacesTheTreeAndKeepsThePreviousUntilTheNewOneHasStarted) {
    auto const beside = [this] {
        std::vector<fs::path> names;
        for (auto const& e : fs::directory_iterator{dir / "opt"}) {
            names.push_back(e.path().filename());
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    auto const previous = dir / "opt" / "Morvane.app.previous";
    ASSERT_TRUE(install_package(package_of("echo new"), installed).ok());
    EXPECT_EQ(installed_version(), "echo new");
    EXPECT_EQ(beside(), (std::vector<fs::path>{"Morvane.app", "Morvane.app.previous"}));
    EXPECT_EQ(test::read_file(previous / "Contents" / "Resources" / "version.txt"), "echo old");

    // A second update before a start keeps only the one just replaced.
    ASSERT_TRUE(install_package(package_of("echo newer"), installed).ok());
    EXPECT_EQ(test::read_file(previous / "Contents" / "Resources" / "version.txt"), "echo new");

    updates::confirm_started(installed / "Contents" / "MacOS" / "morvane");
    EXPECT_EQ(installed_version(), "echo newer");
    EXPECT_EQ(beside(), std::vector<fs::path>{"Morvane.app"});
}

TEST_F(Install, RestoringPutsThePreviousBackAndDropsTheFailedOne) {
    ASSERT_TRUE(install_package(package_of("echo new"), installed).ok());
    ASSERT_TRUE(updates::restore_previous(installed).ok());
    EXPECT_EQ(installed_version(), "echo old");
    EXPECT_EQ(std::distance(fs::directory_iterator{dir / "opt"}, fs::directory_iterator{}), 1);
    EXPECT_TRUE(updates::restore_previous(installed).ok()) << "nothing kept: nothing to do";
    EXPECT_EQ(installed_version(), "echo old");
}

TEST(ExchangeFolders, SwapsTwoFoldersOrLeavesBothAsTheyWere) {
    test::TempDir dir;
    test::write_file(dir / "a" / "f", "a");
    test::write_file(dir / "b" / "f", "b");
    auto const a = (dir / "a").string(), b = (dir / "b").string(), spare = (dir / "spare").string();
    EXPECT_EQ(updates::exchange_folders(a.c_str(), b.c_str(), spare.c_str()), 0);
    EXPECT_EQ(test::read_file(dir / "a" / "f"), "b");
    EXPECT_EQ(test::read_file(dir / "b" / "f"), "a");
    auto const missing = (dir / "missing").string();
    EXPECT_NE(updates::exchange_folders(missing.c_str(), b.c_str(), spare.c_str()), 0);
    EXPECT_EQ(test::read_file(dir / "b" / "f"), "a") << "a failed exchange leaves both as they were";
    EXPECT_FALSE(fs::exists(dir / "spare"));
}

TEST_F(Install, ABadPackageLeavesTheInstallationIntact) {
    struct Case {
        std::string name;
        std::string package;
        std::string error_part;
    };
    std::vector<Case> const cases{
        {"not gzip", "plain bytes", "cannot unpack the package"},
        {"no .app", package_of("echo new", "Other"), "exactly one .app folder"},
        {"truncated", package_of("echo new").substr(0, 60), "cannot unpack the package"},
    };
    for (auto const& c : cases) {
        auto const r = install_package(c.package, installed);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.name << ": " << r.error();
        EXPECT_EQ(installed_version(), "echo old") << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator{dir / "opt"}, fs::directory_iterator{}), 1) << c.name;
    }
}

TEST(Bundle, IsTheNearestAppAncestor) {
    EXPECT_EQ(bundle_of("/opt/morvane/Morvane.app/Contents/MacOS/morvane"), fs::path{"/opt/morvane/Morvane.app"});
    EXPECT_EQ(bundle_of("/usr/bin/morvane"), std::nullopt);
}

} // namespace
