// minisign signatures with libsodium: Ed25519 over the file ("Ed", legacy) or over its BLAKE2b-512 hash ("ED",
// prehashed), plus the global signature over the signature and the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace morvane::updates::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The text of a minisign public key file ("untrusted comment: ...\n<Base64>\n") or its bare Base64 line.
[[nodiscard]] shell::Result<PublicKey> parse_public_key(std::string_view text);

// The configured form: the Base64 of a public key file.
[[nodiscard]] shell::Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);

// Verifies `data` against a signature given as the Base64 of a .minisig file, or as the file's text itself, and
// answers the signature's trusted comment (signed with it). Every error text contains the word "signature".
[[nodiscard]] shell::Result<std::string> verify(PublicKey const& key, std::string_view signature,
                                                std::string_view data);

// The value of the trusted comment's "version:" field (fields apart by tabs or spaces); empty when it has none.
[[nodiscard]] std::string_view signed_version(std::string_view trusted_comment);

// Standard Base64 (with padding; line feeds and carriage returns ignored). Fails on anything else.
[[nodiscard]] shell::Result<std::string> base64_decode(std::string_view text);

} // namespace morvane::updates::minisign
