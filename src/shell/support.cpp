/*
 * Builds and opens the support mail. gather_facts reads the version, system, processor and yt-dlp
 * version. subject_line and body turn those facts into text, mail_address percent-encodes both
 * into a mailto address, and open hands that address to the desktop in Services. handle_menu_event
 * wraps this for the menu item and returns the text to show on failure, and on_menu_item runs it
 * on a detached thread.
 */
#include "shell/support.h"

#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "platform/system_facts.h"
#include "shell/config/app_config.h"
#include "shell/desktop_gtk.h"
#include "shell/trim.h"
#include "toolchain/log.h"
#include "toolchain/percent_encoding.h"
#include "toolchain/process.h"
#include "toolchain/text.h"
#include "toolchain/ytdlp.h"

namespace morvane::support {

namespace {

// A missing fact, or one that is blank after conversion to valid UTF-8 and trimming, reads as
// "unknown"; for example "  \n" gives unknown.
std::string or_unknown(std::optional<std::string> const& fact) {
    if (!fact) {
        return std::string{UNKNOWN};
    }
    auto const clean = text::lossy_utf8(*fact);
    auto const trimmed = shell::trim(clean);
    return trimmed.empty() ? std::string{UNKNOWN} : std::string{trimmed};
}

} // namespace

std::string ytdlp_version(paths::ToolResolver const& tools) {
    try {
        // Any exception from starting or running the tool reads as unknown.
        return or_unknown(proc::run(commands::ytdlp::ytdlp_command(tools("yt-dlp")).arg("--version")).out);
    } catch (std::exception const&) {
        return std::string{UNKNOWN};
    }
}

Facts gather_facts(paths::ToolResolver const& tools) {
    return Facts{
        .app_version = std::string{config::VERSION},
        .system = or_unknown(system_facts::os_pretty_name()),
        .processor = or_unknown(system_facts::cpu_model_name()),
        .ytdlp_version = ytdlp_version(tools),
    };
}

std::string subject_line(Facts const& facts, std::optional<std::string_view> subject) {
    std::string const given = subject ? text::lossy_utf8(*subject) : std::string{};
    auto const trimmed = shell::trim(given);
    // A missing or blank subject takes the default: no subject with version 2.1 gives "Morvane
    // support (Morvane 2.1)".
    std::string line{trimmed.empty() ? DEFAULT_SUBJECT : trimmed};
    line += " (Morvane ";
    line += facts.app_version;
    line += ")";
    return line;
}

std::string body(Facts const& facts, std::optional<std::string_view> context) {
    std::string out{GREETING};
    out += "Morvane " + facts.app_version + "\n";
    out += facts.system + " (" + facts.processor + ")\n";
    out += "yt-dlp " + facts.ytdlp_version + "\n";
    if (context) {
        std::string const given = text::lossy_utf8(*context);
        auto const trimmed = shell::trim(given);
        if (!trimmed.empty()) {
            out += "\n";
            // take_chars cuts at CONTEXT_LIMIT characters, not bytes.
            out += text::take_chars(trimmed, CONTEXT_LIMIT);
            out += "\n";
        }
    }
    return out;
}

std::string mail_address(Facts const& facts, std::optional<std::string_view> subject,
                         std::optional<std::string_view> context) {
    // Both parts are percent-encoded so that newlines, & and ? inside them cannot break the
    // address.
    return "mailto:" + std::string{SUPPORT_ADDRESS} + "?subject=" + text::percent_encode(subject_line(facts, subject)) +
           "&body=" + text::percent_encode(body(facts, context));
}

shell::Result<> open(shell::Services const& services, std::optional<std::string_view> subject,
                     std::optional<std::string_view> context) {
    auto const facts = gather_facts(services.tools);
    return services.desktop->open_uri(mail_address(facts, subject, context));
}

std::string mail_not_opened_text(std::string_view reason) {
    auto const why = shell::trim(reason);
    return "Morvane couldn't open an email program on this computer" +
           (why.empty() ? std::string{} : " (" + std::string{why} + ")") + ".\n\nPlease write to us at " +
           std::string{SUPPORT_ADDRESS} + " and tell us what happened.";
}

std::optional<std::string> handle_menu_event(shell::Services const& services, std::string_view item_id) {
    if (item_id != MENU_ITEM_ID) {
        return std::nullopt;
    }
    auto const opened = open(services, std::nullopt, std::nullopt);
    if (opened.ok()) {
        return std::nullopt;
    }
    // The failure is logged here, and its text is returned for the caller to show.
    append_file_log("[SUPPORT] could not open mail: " + opened.error());
    return mail_not_opened_text(opened.error());
}

void on_menu_item(std::string_view item_id, std::function<void(std::string)> tell) {
    if (item_id != MENU_ITEM_ID) {
        return;
    }
    // Captures tell by copy, so it stays usable inside the detached thread after this call
    // returns.
    auto const failed = [tell](std::string const& reason) {
        append_file_log("[SUPPORT] could not open mail: " + reason);
        tell(mail_not_opened_text(reason));
    };
    try {
        // item_id is copied into a string because the view may not outlive this call.
        std::thread{[id = std::string{item_id}, tell, failed] {
            try {
                if (auto text = handle_menu_event(
                        shell::Services{std::make_shared<shell::DesktopGtk>(), paths::bundled_tools()}, id)) {
                    tell(std::move(*text));
                }
            } catch (std::exception const& e) {
                failed(e.what());
            } catch (...) {
                failed("unexpected error");
            }
        }}.detach();
    } catch (std::exception const& e) {
        // Thread creation failed, so the failure is reported on the calling thread instead.
        failed(e.what());
    }
}

} // namespace morvane::support
