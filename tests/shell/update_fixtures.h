// Update packages for tests: a minisign key pair made by Debian's minisign, signed .tar.gz packages of a small
// "Morvane.app" tree whose program is a shell script, and an installed tree to update.
#pragma once

#include <sodium.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "toolchain/process.h"

namespace morvane::test::update {

inline void run_or_throw(proc::Command cmd) {
    auto const out = proc::run(std::move(cmd));
    if (!out.status.success()) {
        throw std::runtime_error{"fixture command failed: " + out.err + out.out};
    }
}

inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

class SigningKey {
  public:
    SigningKey() {
        run_or_throw(proc::command("/usr/bin/minisign")
                         .arg("-G")
                         .arg("-W")
                         .arg("-p")
                         .arg(pub().string())
                         .arg("-s")
                         .arg(sec().string()));
    }
    [[nodiscard]] std::filesystem::path pub() const { return dir_ / "key.pub"; }
    [[nodiscard]] std::filesystem::path sec() const { return dir_ / "key.sec"; }
    // The configured form of the public key: Base64 of the whole public key file.
    [[nodiscard]] std::string pubkey() const { return base64(read_file(pub())); }

    // The signature file's text for `file`, prehashed (minisign's default) or legacy, its trusted comment naming
    // `version` as releases do (none when empty).
    [[nodiscard]] std::string signature_file(std::filesystem::path const& file, bool legacy = false,
                                             std::string_view version = "0.2.0") const {
        auto const sig = dir_ / (file.filename().string() + (legacy ? ".legacy" : ".prehashed") + ".minisig");
        auto cmd = proc::command("/usr/bin/minisign").arg("-S");
        if (legacy) {
            cmd.arg("-l");
        }
        std::string trusted = "file:" + file.filename().string();
        if (!version.empty()) {
            trusted += "\tversion:" + std::string{version};
        }
        run_or_throw(cmd.arg("-s")
                         .arg(sec().string())
                         .arg("-t")
                         .arg(trusted)
                         .arg("-x")
                         .arg(sig.string())
                         .arg("-m")
                         .arg(file.string()));
        return read_file(sig);
    }
    // The manifest's form: Base64 of the signature file.
    [[nodiscard]] std::string signature(std::filesystem::path const& file, bool legacy = false,
                                        std::string_view version = "0.2.0") const {
        return base64(signature_file(file, legacy, version));
    }

  private:
    TempDir dir_{"morvane-key"};
};

// Writes <root>/<app>/Contents/MacOS/morvane as a /bin/sh script with this body.
inline void make_tree(std::filesystem::path const& root, std::string_view script_body,
                      std::string_view app = "Morvane.app") {
    auto const program = root / app / "Contents" / "MacOS" / "morvane";
    write_file(program, "#!/bin/sh\n" + std::string{script_body} + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec);
    write_file(root / app / "Contents" / "Resources" / "version.txt", std::string{script_body});
}

// A .tar.gz holding everything in `root`.
inline std::string make_package(std::filesystem::path const& root, std::filesystem::path const& out) {
    run_or_throw(proc::command("/usr/bin/tar").arg("-czf").arg(out.string()).arg("-C").arg(root.string()).arg("."));
    return read_file(out);
}

} // namespace morvane::test::update
