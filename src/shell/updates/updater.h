// The updater: checks the feed for a newer version of this platform's package, downloads the package and
// verifies its minisign signature, installs it over the running bundle and restarts into it. The signature's
// trusted comment names the package's version ("version:1.2.3" among its fields): a package is installed only when
// that is the version the feed announced and it is newer than the running one.
// Its settings are the configuration's in the program; tests point it at a loopback feed and their own bundle.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "shell/result.h"
#include "shell/updates/fetch.h"
#include "shell/updates/minisign.h"

namespace morvane::updates {

struct UpdaterSettings {
    std::string endpoint;
    std::string pubkey; // Base64 of a minisign public key file
    std::string current_version;
    std::string platform;
    std::filesystem::path executable; // the installed program; its ".app" ancestor is what an update replaces
    std::size_t max_package_bytes = std::size_t{1} << 30;
    // Starts the program in place of this process and returns only on failure; empty: restart_into.
    std::function<shell::Failure(std::filesystem::path const& executable)> relaunch;
};

// The configured settings with install_path() as the executable.
[[nodiscard]] UpdaterSettings configured_settings();

struct Update {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};

// Why a download failed: the signature kind is decided by our own check, never by reading error texts.
enum class DownloadFailureKind { Transfer, Signature };
struct DownloadFailure {
    DownloadFailureKind kind;
    std::string text;
};
using DownloadResult = std::variant<std::string, DownloadFailure>;

class Updater {
  public:
    // Fails when the configured public key cannot be read.
    [[nodiscard]] static shell::Result<Updater> obtain(UpdaterSettings settings);

    // A newer version for this platform, nullopt when the feed's version is not newer, or the error.
    [[nodiscard]] shell::Result<std::optional<Update>> check() const;

    // The verified package bytes. Chunk callbacks run inside the transfer; `abandon` ends it early.
    [[nodiscard]] DownloadResult download(Update const& update, ChunkFn const& on_chunk,
                                          std::atomic<bool> const& abandon) const;

    [[nodiscard]] shell::Result<> install(std::string_view package) const;

    // Starts the installed program in place of this process, watched so that a new program that ends before it has
    // started is replaced by the previous one. Returns only on failure, after putting the previous one back.
    [[nodiscard]] shell::Failure restart() const;

    [[nodiscard]] UpdaterSettings const& settings() const noexcept { return settings_; }

  private:
    [[nodiscard]] shell::Failure restart_watched() const;

    Updater(UpdaterSettings settings, minisign::PublicKey key) : settings_{std::move(settings)}, key_{key} {}

    UpdaterSettings settings_;
    minisign::PublicKey key_;
};

} // namespace morvane::updates
