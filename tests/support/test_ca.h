// A certificate authority made at test time with the openssl command, and a server certificate it signed for
// 127.0.0.1, ::1 and localhost, for loopback HTTPS fixtures. Everything lives in a temporary folder that goes with
// the object. Clients trust ca_file() (for yt-dlp: SSL_CERT_FILE plus "--compat-options no-certifi").
//
//   morvane::test::TestCa ca;
//   morvane::test::FixtureServer server{site.path(), {.tls = ca.server_files()}};
#pragma once

#include <filesystem>

#include "support/temp_dir.h"

namespace morvane::test {

struct TlsFiles {
    std::filesystem::path certificate; // PEM
    std::filesystem::path key;         // PEM, unencrypted
};

class TestCa {
  public:
    // Throws std::runtime_error with openssl's output when a step fails.
    TestCa();

    [[nodiscard]] std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    [[nodiscard]] TlsFiles server_files() const { return {dir_ / "server.pem", dir_ / "server.key"}; }

  private:
    TempDir dir_;
};

} // namespace morvane::test
