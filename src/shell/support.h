// The support mail: a "mailto:" address to the maker with a subject line and a body that carries the
// application version, the system, the processor and the downloader's version, plus an optional context.
// Opened from the interface (open_support_email) and from the Help menu's "Contact Support…" item.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/result.h"
#include "shell/services.h"
#include "toolchain/paths.h"

namespace morvane::support {

inline constexpr std::string_view SUPPORT_ADDRESS = "support@morvane.app";
inline constexpr std::string_view GREETING =
    "Hi Morvane team,\n\nWhat happened, and what did you expect instead?\n\n\n\n"
    "---\nPlease keep the details below; they help us fix it.\n";
inline constexpr std::string_view DEFAULT_SUBJECT = "Morvane support";
inline constexpr std::string_view UNKNOWN = "unknown";
inline constexpr std::size_t CONTEXT_LIMIT = 1500; // Unicode scalar values

inline constexpr std::string_view MENU_ITEM_ID = "contact_support";
inline constexpr std::string_view MENU_ITEM_TEXT = "Contact Support\u2026";

// What the mail reports about the machine; a fact that cannot be read is "unknown".
struct Facts {
    std::string app_version;
    std::string system;        // os-release PRETTY_NAME
    std::string processor;     // /proc/cpuinfo model name
    std::string ytdlp_version; // "yt-dlp --version", trimmed
};

// What "yt-dlp --version" prints, trimmed, or "unknown" when the tool is missing or cannot start.
[[nodiscard]] std::string ytdlp_version(paths::ToolResolver const& tools);

// Reads the facts anew; never fails (a missing tool reads as "unknown").
[[nodiscard]] Facts gather_facts(paths::ToolResolver const& tools);

// The subject line "{subject or default} (Morvane {version})".
[[nodiscard]] std::string subject_line(Facts const& facts, std::optional<std::string_view> subject);
// The greeting, the facts section and, for a non-blank context, its first 1500 characters between line feeds.
[[nodiscard]] std::string body(Facts const& facts, std::optional<std::string_view> context);
// "mailto:{address}?subject={encoded}&body={encoded}".
[[nodiscard]] std::string mail_address(Facts const& facts, std::optional<std::string_view> subject,
                                       std::optional<std::string_view> context);

// Gathers the facts and hands the address to the default mail handler; fails only with the opener's error.
// Blocks while the downloader reports its version: call it off the main thread.
[[nodiscard]] shell::Result<> open(shell::Services const& services, std::optional<std::string_view> subject,
                                   std::optional<std::string_view> context);

// What the user reads when the desktop cannot open a mail: the reason and the address to write to instead.
[[nodiscard]] std::string mail_not_opened_text(std::string_view reason);

// The Help menu's handler body: for "contact_support" opens the mail with neither subject nor context; when that
// fails, logs "[SUPPORT] could not open mail: {}" and answers mail_not_opened_text for the user. Every other item
// is ignored (nullopt). Blocks like open().
[[nodiscard]] std::optional<std::string> handle_menu_event(shell::Services const& services, std::string_view item_id);

// The shell's menu handler: for "contact_support" runs handle_menu_event with the desktop's services on a
// thread of its own, so the window never waits for the tools, and hands what the user must be told to `tell`
// (on that thread); every other item is ignored.
void on_menu_item(std::string_view item_id, std::function<void(std::string)> tell);

} // namespace morvane::support
