/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Keys and signature
 * lines are split with lines_of, decoded with base64_decode, and checked for their algorithm tag
 * and 8-byte key id. verify checks the Ed25519 signature over the data, or over the data's 64-byte
 * BLAKE2b hash when the tag is "ED". It then checks the global signature over those signature
 * bytes plus the trusted comment, and answers that comment for signed_version to search.
 */
#include "shell/updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace morvane::updates::minisign {

using shell::fail;
using shell::Result;

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment:";
constexpr std::string_view trusted_prefix = "trusted comment: ";

struct SodiumInit {
    // sodium_init answers 0 on first success and 1 when libsodium is already initialised, so only
    // a negative result is a failure.
    SodiumInit() { initialised = sodium_init() >= 0; }
    bool initialised = false;
};

bool sodium_ready() {
    // A function-local static runs sodium_init once, on the first call, even with concurrent
    // callers.
    static SodiumInit const init;
    return init.initialised;
}

// Splits at "\n", dropping a "\r" before it.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    // For "a\r\nb\n" this gives "a" and "b": a final line feed adds no empty line, but "a\n\nb"
    // keeps its empty middle line.
    while (!text.empty()) {
        auto const nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        out.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        text.remove_prefix(nl + 1);
    }
    return out;
}

} // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (!sodium_ready()) {
        return fail("libsodium could not be initialised");
    }
    // Each 4 Base64 characters give at most 3 bytes, plus 3 for an unpadded last group. For
    // example, 8 characters get a 9-byte buffer, which is trimmed to the decoded length
    // afterwards.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    char const* end = nullptr;
    // end marks where decoding stopped, so input with trailing characters fails instead of being
    // cut short.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return fail("invalid Base64");
    }
    out.resize(len);
    return out;
}

Result<PublicKey> parse_public_key(std::string_view text) {
    std::string_view line;
    for (auto const l : lines_of(text)) {
        // The first non-empty line that is not an untrusted comment is taken as the key. If there
        // is no such line, the empty line is decoded and fails the size check.
        if (!l.empty() && !l.starts_with(untrusted_prefix)) {
            line = l;
            break;
        }
    }
    auto const raw = base64_decode(line);
    // The key must be 42 bytes: the "Ed" tag, the 8-byte key id, then the 32-byte Ed25519 key.
    if (!raw.ok() || raw.value().size() != 2 + 8 + 32 || raw.value().compare(0, 2, "Ed") != 0) {
        return fail("invalid minisign public key");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw.value().data() + 2, 8);
    std::memcpy(key.key.data(), raw.value().data() + 10, 32);
    return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
    auto const file = base64_decode(base64_of_file);
    if (!file.ok()) {
        return fail("invalid minisign public key: not Base64");
    }
    return parse_public_key(file.value());
}

Result<std::string> verify(PublicKey const& key, std::string_view signature, std::string_view data) {
    if (!sodium_ready()) {
        return fail("signature check unavailable: libsodium could not be initialised");
    }
    std::string decoded;
    if (!signature.starts_with(untrusted_prefix)) {
        auto file = base64_decode(signature);
        if (!file.ok()) {
            return fail("invalid signature: not Base64");
        }
        decoded = std::move(file).value();
        // signature now views decoded, which lives until return, so the lines split from it below
        // stay valid.
        signature = decoded;
    }
    auto const lines = lines_of(signature);
    if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix)) {
        return fail("invalid signature: not a minisign signature file");
    }
    auto const sig = base64_decode(lines[1]);
    auto const global = base64_decode(lines[3]);
    // The signature line must decode to 74 bytes (tag, key id, 64-byte signature), and the global
    // line to exactly 64 bytes.
    if (!sig.ok() || sig.value().size() != 2 + 8 + crypto_sign_BYTES || !global.ok() ||
        global.value().size() != crypto_sign_BYTES) {
        return fail("invalid signature: malformed signature lines");
    }
    auto const* s = reinterpret_cast<unsigned char const*>(sig.value().data());
    bool const prehashed = sig.value().compare(0, 2, "ED") == 0;
    if (!prehashed && sig.value().compare(0, 2, "Ed") != 0) {
        return fail("invalid signature: unknown signature algorithm");
    }
    if (std::memcmp(s + 2, key.key_id.data(), 8) != 0) {
        return fail("signature was made with a different key");
    }
    unsigned char const* sig_bytes = s + 10;
    int verified = -1;
    if (prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<unsigned char const*>(data.data()), data.size(), nullptr,
                           0);
        verified = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<unsigned char const*>(data.data()),
                                               data.size(), key.key.data());
    }
    if (verified != 0) {
        return fail("signature verification failed: the package does not match its signature");
    }
    // The global message is the 64 signature bytes followed by the comment text after its prefix,
    // so the comment cannot change without failing this check.
    auto const trusted = lines[2].substr(trusted_prefix.size());
    std::string global_message(reinterpret_cast<char const*>(sig_bytes), crypto_sign_BYTES);
    global_message.append(trusted);
    if (crypto_sign_verify_detached(reinterpret_cast<unsigned char const*>(global.value().data()),
                                    reinterpret_cast<unsigned char const*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0) {
        return fail("signature verification failed: the trusted comment does not match");
    }
    return std::string{trusted};
}

std::string_view signed_version(std::string_view trusted_comment) {
    constexpr std::string_view field = "version:";
    // Runs of separators give empty words, which never match; "file:a  version:1.2.3" gives
    // "1.2.3". The result views trusted_comment.
    while (!trusted_comment.empty()) {
        auto const end = trusted_comment.find_first_of("\t ");
        auto const word = trusted_comment.substr(0, end);
        if (word.starts_with(field)) {
            return word.substr(field.size());
        }
        if (end == std::string_view::npos) {
            break;
        }
        trusted_comment.remove_prefix(end + 1);
    }
    return {};
}

} // namespace morvane::updates::minisign
