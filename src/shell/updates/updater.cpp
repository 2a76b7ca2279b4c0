/*
 * Connects the feed, signature and installation steps. obtain parses the public key once; check
 * fetches the manifest and compares versions; download fetches the package and checks its
 * signature and signed version. install writes the package over the bundle, and restart execs into
 * it. Each step takes the previous step's result, and the settings and key stay fixed after
 * obtain.
 */
#include "shell/updates/updater.h"

#include "shell/config/app_config.h"
#include "shell/updates/install.h"
#include "shell/updates/manifest.h"
#include "shell/updates/restart.h"
#include "shell/updates/rollback.h"
#include "shell/updates/version.h"
#include "toolchain/text.h"

namespace morvane::updates {

using shell::fail;
using shell::Result;

namespace {

// These are passed to fetch_text as its limits: 1 MiB (1,048,576 bytes) and 60 seconds. The
// package limit comes from the settings instead.
constexpr std::size_t max_manifest_bytes = 1 << 20;
constexpr std::chrono::seconds manifest_time_limit{60};

} // namespace

UpdaterSettings configured_settings() {
    return UpdaterSettings{
        .endpoint = std::string{config::UPDATER_ENDPOINT},
        .pubkey = std::string{config::UPDATER_PUBKEY},
        .current_version = std::string{config::VERSION},
        .platform = std::string{config::UPDATER_PLATFORM},
        .executable = install_path(),
    };
}

Result<Updater> Updater::obtain(UpdaterSettings settings) {
    // A key that fails to parse stops here, so every Updater holds a parsed key.
    auto key = minisign::parse_public_key_base64(settings.pubkey);
    if (!key.ok()) {
        return fail(key.error());
    }
    return Updater{std::move(settings), key.value()};
}

Result<std::optional<Update>> Updater::check() const {
    // The running version is parsed before any network access, so a bad configured version fails
    // without fetching.
    auto const current = parse_version(settings_.current_version);
    if (!current) {
        return fail("the current version " + settings_.current_version + " is not a semantic version");
    }
    auto const text = fetch_text(settings_.endpoint, max_manifest_bytes, manifest_time_limit);
    if (!text.ok()) {
        return fail(text.error());
    }
    auto const manifest = parse_manifest(text.value());
    if (!manifest.ok()) {
        return fail(manifest.error());
    }
    auto const& m = manifest.value();
    auto const remote = parse_version(m.version);
    if (!remote) {
        return fail("the update manifest's version " + text::lossy_utf8(m.version) + " is not a semantic version");
    }
    // Only a strictly newer feed version counts. 1.2.0 against 1.2.0 gives nullopt, and so does
    // 1.3.0-beta against 1.3.0, since a pre-release ranks below its release.
    if (compare(*remote, *current) <= 0) {
        return std::optional<Update>{};
    }
    // A missing package for this platform is an error only when a newer version exists.
    auto const package = m.platforms.find(settings_.platform);
    if (package == m.platforms.end()) {
        return fail("the update manifest has no package for " + settings_.platform);
    }
    return std::optional<Update>{Update{
        .version = m.version,
        .current_version = settings_.current_version,
        .notes = m.notes,
        .pub_date = m.pub_date,
        .url = package->second.url,
        .signature = package->second.signature,
    }};
}

DownloadResult Updater::download(Update const& update, ChunkFn const& on_chunk,
                                 std::atomic<bool> const& abandon) const {
    auto bytes = fetch_package(update.url, settings_.max_package_bytes, on_chunk, abandon);
    if (!bytes.ok()) {
        return DownloadFailure{DownloadFailureKind::Transfer, bytes.error()};
    }
    auto const verified = minisign::verify(key_, update.signature, bytes.value());
    if (!verified.ok()) {
        return DownloadFailure{DownloadFailureKind::Signature, verified.error()};
    }
    // The manifest itself is not signed: only the version that the signature names may be installed, so an older
    // validly signed package cannot be announced as a newer one.
    auto const named = minisign::signed_version(verified.value());
    auto const signed_as = parse_version(named);
    auto const announced = parse_version(update.version);
    auto const current = parse_version(settings_.current_version);
    // Versions are compared semantically, not as text. A comment naming v1.2.3 matches an
    // announced 1.2.3, but a comment naming no version or an unparsable one fails.
    if (!signed_as || !announced || compare(*signed_as, *announced) != 0) {
        return DownloadFailure{DownloadFailureKind::Signature,
                               "the package's signature does not name version " + text::lossy_utf8(update.version) +
                                   " (it names " + (named.empty() ? "none" : text::lossy_utf8(named)) + ")"};
    }
    // The signed version, which the signature covers, must itself be newer than the running one,
    // not just the feed's version.
    if (!current || compare(*signed_as, *current) <= 0) {
        return DownloadFailure{DownloadFailureKind::Signature, "the package's signature names version " +
                                                                   text::lossy_utf8(named) + ", not newer than " +
                                                                   settings_.current_version};
    }
    return std::move(bytes).value();
}

Result<> Updater::install(std::string_view package) const {
    auto const bundle = bundle_of(settings_.executable);
    if (!bundle) {
        return fail("the program does not run from an application bundle");
    }
    return install_package(package, *bundle);
}

shell::Failure Updater::restart() const {
    // Either path returns only when the new program could not be started, so the kept previous
    // installation is always put back afterwards.
    auto failure = settings_.relaunch ? settings_.relaunch(settings_.executable) : restart_watched();
    // The new program did not start: the previous one goes back in place, under the same path.
    if (auto const bundle = bundle_of(settings_.executable)) {
        if (auto const restored = restore_previous(*bundle); !restored.ok()) {
            // A failed restore is appended to the restart failure after "; ", so both texts reach
            // the caller.
            failure.text += "; " + restored.error();
        }
    }
    return failure;
}

shell::Failure Updater::restart_watched() const {
    // The watcher is set up before exec; if it cannot be, no restart is attempted.
    if (auto const watched = watch_restart(settings_.executable); !watched.ok()) {
        return shell::fail(watched.error());
    }
    return restart_into(settings_.executable);
}

} // namespace morvane::updates
