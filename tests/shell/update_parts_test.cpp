// The updater's parts: versions, the feed, minisign signatures, the transfers and the installation swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "shell/config/app_config.h"
#include "shell/updates/fetch.h"
#include "shell/updates/install.h"
#include "shell/updates/rollback.h"
#include "shell/updates/manifest.h"
#include "shell/updates/minisign.h"
#include "shell/updates/version.h"
#include "shell/update_fixtures.h"
#include "support/fixture_server.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::updates;

namespace {

TEST(Version, OrdersBySemanticVersionPrecedence) {
    // Neighbours in this list test each precedence rule: 0.1.9 before 0.1.45 and 1.0.0 before
    // 10.0.0 because parts compare as numbers; alpha before alpha.1 because the shorter run of
    // equal identifiers is lower; alpha.1 before alpha.beta because numeric identifiers sort below
    // text; beta.2 before beta.11 because numeric identifiers compare as numbers; rc.1 before
    // 0.1.46 because a pre-release precedes its release.
    std::vector<std::string> const ascending{
        "0.1.9",         "0.1.45",         "0.1.46-alpha", "0.1.46-alpha.1", "0.1.46-alpha.beta",
        "0.1.46-beta.2", "0.1.46-beta.11", "0.1.46-rc.1",  "0.1.46",         "0.2.0",
        "1.0.0",         "10.0.0"};
    // Each adjacent pair is compared both ways, so compare must agree in both directions and not
    // merely return a negative value once.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto const a = parse_version(ascending[i]);
        auto const b = parse_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_TRUE(compare(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_TRUE(compare(*b, *a) > 0);
    }
    // A leading "v" is accepted, and build metadata after "+" is ignored when ordering, so the two
    // compare equal.
    EXPECT_TRUE(compare(*parse_version("v0.1.46+build.7"), *parse_version("0.1.46")) == 0);
    // These are refused in turn: empty text, only two parts, a non-numeric part, a leading zero,
    // an empty pre-release, an empty identifier between dots, four parts, and a negative part.
    for (char const* bad : {"", "0.1", "0.1.x", "01.1.1", "0.1.46-", "0.1.46-a..b", "1.2.3.4", "0.1.-1"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

TEST(Manifest, ReadsTheFeed) {
    auto const m = parse_manifest(R"({"version":"0.2.0","notes":"Faster","pub_date":"2026-12-01T00:00:00Z",
        "platforms":{"linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"},
                     "darwin-aarch64":{"url":"https://h/m.tar.gz","signature":"bQ=="}}})");
    // error() is streamed only when parsing fails, so the failure message shows the parser's
    // reason.
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m.value().version, "0.2.0");
    EXPECT_EQ(m.value().notes, "Faster");
    EXPECT_EQ(m.value().platforms.at("linux-x86_64").url, "https://h/p.tar.gz");
    EXPECT_EQ(m.value().platforms.at("linux-x86_64").signature, "c2ln");

    // A null notes value and an absent pub_date both leave their optionals empty, and an empty
    // platforms object is still a valid feed.
    auto const bare = parse_manifest(R"({"version":"0.2.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare.ok());
    EXPECT_FALSE(bare.value().notes);
    EXPECT_FALSE(bare.value().pub_date);

    // These are refused in turn: empty text, an array instead of an object, no version, no
    // platforms, and a platform entry that has a url but no signature.
    for (char const* bad : {"", "[]", R"({"platforms":{}})", R"({"version":"1.0.0"})",
                            R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u"}}})"}) {
        EXPECT_FALSE(parse_manifest(bad).ok()) << bad;
    }
}

// Each test gets its own temporary folder and signing key. The signed file holds 200,003 bytes, so
// tampering at offset 1000 lands inside it.
class Minisign : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::update::SigningKey key;
    fs::path file = dir / "package.tar.gz";
    void SetUp() override { test::write_file(file, std::string(200'000, 'p') + "end"); }
    // Uses EXPECT rather than ASSERT because fatal gtest assertions can only be used in functions
    // that return void.
    minisign::PublicKey public_key() const {
        auto k = minisign::parse_public_key_base64(key.pubkey());
        EXPECT_TRUE(k.ok());
        return k.value();
    }
};

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesInEitherForm) {
    auto const data = test::read_file(file);
    // Both the prehashed (legacy false) and the legacy signature must verify, both as the bare
    // signature and as the full signature-file text.
    for (bool const legacy : {false, true}) {
        EXPECT_TRUE(minisign::verify(public_key(), key.signature(file, legacy), data).ok()) << legacy;
        EXPECT_TRUE(minisign::verify(public_key(), key.signature_file(file, legacy), data).ok()) << legacy;
    }
    // Parsing the public key file must give the same key bytes as parsing the bare base64 form.
    auto const from_file = minisign::parse_public_key(test::read_file(key.pub()));
    ASSERT_TRUE(from_file.ok());
    EXPECT_EQ(from_file.value().key, public_key().key);
}

TEST_F(Minisign, RefusesEveryMismatchWithTheWordSignature) {
    auto const data = test::read_file(file);
    auto const sig = key.signature_file(file);
    test::update::SigningKey other;
    auto tampered = data;
    // Flips one bit at offset 1000, which is inside the 200,003-byte file.
    tampered[1000] ^= 1;
    auto forged_comment = sig;
    // The offset is 18: one for the newline plus 17 for "trusted comment: ". The insertion
    // therefore changes the comment text itself, which the global signature covers, while the data
    // signature stays valid.
    forged_comment.insert(forged_comment.find("\ntrusted comment: ") + 18, "x");

    std::vector<std::pair<std::string, shell::Result<std::string>>> const cases{
        {"tampered", minisign::verify(public_key(), sig, tampered)},
        {"legacy tampered", minisign::verify(public_key(), key.signature(file, true), tampered)},
        {"other key", minisign::verify(public_key(), other.signature(file), data)},
        {"trusted comment", minisign::verify(public_key(), forged_comment, data)},
        {"garbage", minisign::verify(public_key(), "not base64!", data)},
        {"empty", minisign::verify(public_key(), "", data)},
    };
    // ASSERT stops at the first case that verifies, so error() is never read from a successful
    // result.
    for (auto const& [name, r] : cases) {
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_NE(r.error().find("signature"), std::string::npos) << name << ": " << r.error();
    }
}

TEST(MinisignKey, TheConfiguredKeyIsAMinisignPublicKey) {
    // The built-in key must parse. The other two inputs are a base64 string that is not a key and
    // a key file whose key line is not a valid key.
    EXPECT_TRUE(minisign::parse_public_key_base64(config::UPDATER_PUBKEY).ok());
    EXPECT_FALSE(minisign::parse_public_key_base64("dW50cnVzdGVk").ok());
    EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nRWQ=\n").ok());
}

// SetUp places an existing installation under dir/opt whose version.txt holds the body "echo old".
// Packages are written to dir/p.tar.gz, outside opt, so opt's entry count reflects only the
// installation and anything the installer leaves beside it.
class Install : public ::testing::Test {
  protected:
    test::TempDir dir;
    fs::path installed = dir / "opt" / "Morvane.app";
    void SetUp() override { test::update::make_tree(dir / "opt", "echo old"); }
    // Builds the tree in a separate temporary folder and returns the package bytes. The bytes are
    // a string, so a caller can truncate them.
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
    // Sorts the names because directory_iterator yields entries in no specified order.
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

    // Receives the executable inside the installed bundle. Afterwards the kept .previous folder is
    // gone and the newest version stays.
    updates::confirm_started(installed / "Contents" / "MacOS" / "morvane");
    EXPECT_EQ(installed_version(), "echo newer");
    EXPECT_EQ(beside(), std::vector<fs::path>{"Morvane.app"});
}

TEST_F(Install, RestoringPutsThePreviousBackAndDropsTheFailedOne) {
    ASSERT_TRUE(install_package(package_of("echo new"), installed).ok());
    // Restoring swaps .previous back into place and removes the bundle that replaced it.
    ASSERT_TRUE(updates::restore_previous(installed).ok());
    EXPECT_EQ(installed_version(), "echo old");
    // One entry means the restored bundle alone, with no failed bundle or .previous left beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator{dir / "opt"}, fs::directory_iterator{}), 1);
    // A second restore with nothing kept succeeds without changing the installation.
    EXPECT_TRUE(updates::restore_previous(installed).ok()) << "nothing kept: nothing to do";
    EXPECT_EQ(installed_version(), "echo old");
}

// exchange_folders takes C strings and returns 0 on success and non-zero on failure. The spare
// path is a third name that must not remain afterwards.
TEST(ExchangeFolders, SwapsTwoFoldersOrLeavesBothAsTheyWere) {
    test::TempDir dir;
    test::write_file(dir / "a" / "f", "a");
    test::write_file(dir / "b" / "f", "b");
    auto const a = (dir / "a").string(), b = (dir / "b").string(), spare = (dir / "spare").string();
    EXPECT_EQ(updates::exchange_folders(a.c_str(), b.c_str(), spare.c_str()), 0);
    EXPECT_EQ(test::read_file(dir / "a" / "f"), "b");
    EXPECT_EQ(test::read_file(dir / "b" / "f"), "a");
    auto const missing = (dir / "missing").string();
    // The exchange fails because the first folder does not exist. The b folder must still hold the
    // content from the earlier swap, "a".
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
    // The cases are plain bytes that are not gzip, a tree whose only folder is named "Other"
    // rather than an .app, and a valid package cut to its first 60 bytes.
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
        // A count of one shows that no unpacked or .previous folder was left in opt after the
        // refusal.
        EXPECT_EQ(std::distance(fs::directory_iterator{dir / "opt"}, fs::directory_iterator{}), 1) << c.name;
    }
}

// A link in the package to a folder outside its tree is refused wherever it stands on an entry's path: the tree
// installed would hold files that the signature never covered.
TEST_F(Install, APackageThatLinksAFolderOutsideItsTreeIsRefused) {
    test::TempDir outside;
    test::update::make_tree(outside.path(), "echo outside");
    struct Case {
        char const* name;
        fs::path link;   // inside the package's .app folder
        fs::path target; // as written in the link
    };
    // In the relative case the link sits at Contents/Resources/up, so ".." reaches Contents, two
    // levels reach the .app, three reach the package root, and four reach above it.
    Case const cases[] = {
        {"the program's folder", "Contents", outside / "Morvane.app" / "Contents"},
        {"a deeper folder", "Contents/Resources/lib", outside.path()},
        {"a relative way out", "Contents/Resources/up", "../../../.."},
    };
    for (auto const& c : cases) {
        test::TempDir tree;
        fs::path const app = tree / "Morvane.app";
        // In the Contents case only the empty .app folder is made, so the link itself can take the
        // name Contents. The other cases build a full tree first.
        if (c.link == "Contents") {
            fs::create_directories(app);
        } else {
            test::update::make_tree(tree.path(), "echo new");
        }
        fs::create_symlink(c.target, app / c.link);
        auto const r = install_package(test::update::make_package(tree.path(), dir / "p.tar.gz"), installed);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_NE(r.error().find("links to a folder outside its tree"), std::string::npos)
            << c.name << ": " << r.error();
        EXPECT_EQ(installed_version(), "echo old") << c.name;
        EXPECT_EQ(std::distance(fs::directory_iterator{dir / "opt"}, fs::directory_iterator{}), 1) << c.name;
    }
}

// The bundle's tool links lead to files outside it, and a folder may link within the tree: both are installed.
TEST_F(Install, LinksToFilesAndToFoldersWithinTheTreeAreInstalled) {
    test::TempDir tree;
    test::update::make_tree(tree.path(), "echo new");
    fs::path const contents = tree / "Morvane.app" / "Contents";
    fs::create_directories(contents / "Resources" / "bin");
    // An absolute link to a file outside the tree must be installed unchanged.
    fs::create_symlink("/usr/bin/env", contents / "Resources" / "bin" / "tool");
    fs::create_directories(contents / "Frameworks" / "A");
    // A relative folder link to a sibling inside Frameworks stays within the tree, so it is
    // allowed.
    fs::create_directory_symlink("A", contents / "Frameworks" / "Current");
    auto const r = install_package(test::update::make_package(tree.path(), dir / "p.tar.gz"), installed);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(installed_version(), "echo new");
    // read_symlink shows that the entry is still a link with its written target, not a copied
    // file.
    EXPECT_EQ(fs::read_symlink(installed / "Contents" / "Resources" / "bin" / "tool"), "/usr/bin/env");
    EXPECT_TRUE(fs::is_directory(installed / "Contents" / "Frameworks" / "Current"));
}

// A transfer that starts on https is not handed to a plain-http address by a redirect; https redirects are followed.
TEST(Fetch, HttpsTransfersStayOnHttps) {
    // All four servers serve the same folder. to_plain and to_secure serve over TLS and redirect
    // to the plain and secure servers respectively.
    test::TestCa ca;
    test::TempDir site;
    test::write_file(site / "p.tar.gz", "package");
    test::FixtureServer plain{site.path()};
    test::FixtureServer secure{site.path(), {.tls = ca.server_files()}};
    // Drops the final "/" that url() ends with, keeping only the scheme, host and port as the
    // redirect base.
    auto const origin = [](std::string url) { return url.substr(0, url.size() - 1); }; // without the final "/"
    test::FixtureServer to_plain{site.path(), {.tls = ca.server_files(), .redirect_to = origin(plain.url())}};
    test::FixtureServer to_secure{site.path(), {.tls = ca.server_files(), .redirect_to = origin(secure.url())}};
    std::string const ca_file = ca.ca_file().string();
    std::atomic<bool> const keep{false};

    // The limit of 1 << 20 (1,048,576 bytes) is far above the 7-byte body, so only the redirect
    // rules decide the outcome.
    auto const followed = fetch_package(to_secure.url("p.tar.gz"), 1 << 20, {}, keep, ca_file);
    ASSERT_TRUE(followed.ok()) << followed.error();
    EXPECT_EQ(followed.value(), "package");

    EXPECT_FALSE(fetch_package(to_plain.url("p.tar.gz"), 1 << 20, {}, keep, ca_file).ok());
    EXPECT_FALSE(fetch_text(to_plain.url("p.tar.gz"), 1 << 20, std::chrono::seconds{10}, ca_file).ok());
    // The plain server logged no request, so the redirect was refused before any plain-http
    // connection was made.
    EXPECT_TRUE(plain.requests().empty());
}

TEST(Bundle, IsTheNearestAppAncestor) {
    // Returns the nearest ancestor whose name ends in .app, and nullopt when the path has none.
    EXPECT_EQ(bundle_of("/opt/morvane/Morvane.app/Contents/MacOS/morvane"), fs::path{"/opt/morvane/Morvane.app"});
    EXPECT_EQ(bundle_of("/usr/bin/morvane"), std::nullopt);
}

} // namespace
