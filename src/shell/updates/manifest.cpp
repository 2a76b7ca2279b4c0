/*
 * Parses the update manifest's JSON into a Manifest. It needs a non-empty version, takes notes and
 * pub_date when they are strings, and needs a platforms object in which every entry carries string
 * url and signature fields. Any violation returns a failure that names the problem.
 */
#include "shell/updates/manifest.h"

#include <nlohmann/json.hpp>

namespace morvane::updates {

using shell::fail;

namespace {

// A missing key and a non-string value both give nullopt, so "notes": 5 reads as no notes.
std::optional<std::string> optional_text(nlohmann::json const& obj, char const* key) {
    auto const it = obj.find(key);
    if (it == obj.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

} // namespace

shell::Result<Manifest> parse_manifest(std::string_view json_text) {
    // With exceptions disabled, malformed text yields a discarded value instead of throwing.
    auto const doc = nlohmann::json::parse(json_text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        return fail("the update manifest is not a JSON object");
    }
    Manifest m;
    auto version = optional_text(doc, "version");
    if (!version || version->empty()) {
        return fail("the update manifest has no `version`");
    }
    m.version = std::move(*version);
    m.notes = optional_text(doc, "notes");
    m.pub_date = optional_text(doc, "pub_date");
    auto const platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return fail("the update manifest has no `platforms` object");
    }
    // A single bad platform entry fails the whole manifest, even when the other entries are well
    // formed.
    for (auto const& [key, entry] : platforms->items()) {
        if (!entry.is_object()) {
            return fail("the update manifest's platform `" + key + "` is not an object");
        }
        auto url = optional_text(entry, "url");
        auto signature = optional_text(entry, "signature");
        if (!url || !signature) {
            return fail("the update manifest's platform `" + key + "` lacks `url` or `signature`");
        }
        m.platforms.emplace(key, PlatformPackage{std::move(*url), std::move(*signature)});
    }
    return m;
}

} // namespace morvane::updates
