/*
 * Turns a failed tool run into one short line for the user. ToolErrorLine takes standard-error
 * lines through add. add tests each line in a fixed order: first for a system error text, then for
 * a non-empty "ERROR:" line, then for any line that reads as an error. Each of these three slots
 * keeps only its latest line, and text picks the first non-empty slot in that order. Text taken
 * from a tool or an exception goes through lossy_utf8, then without_address_parts, then a cut to
 * kDetailsChars. stalled_details carries no tool text and skips these steps.
 */
#include "toolchain/failure_details.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <vector>

#include "toolchain/strings_util.h"
#include "toolchain/text.h"

namespace morvane::commands::download {

namespace {

// A kept line longer than this is cut before it is stored: the reason sits at its end, which is kept.
constexpr std::size_t kKeptBytes = 4096;

struct SystemErrorText {
    int number;
    std::string message;
};

// Built once, on first use, by asking the generic category for the text of each number from 1 to
// 133. The table stays in ascending number order, and that order decides which number wins when a
// line holds two texts.
std::vector<SystemErrorText> const& system_error_texts() {
    static std::vector<SystemErrorText> const texts = [] {
        std::vector<SystemErrorText> out;
        for (int e = 1; e < 134; ++e) {
            auto message = std::generic_category().message(e);
            // Numbers without a text of their own come back as "Unknown error ..." and are
            // dropped, so they can never match.
            if (!message.starts_with("Unknown error")) {
                out.push_back({e, std::move(message)});
            }
        }
        return out;
    }();
    return texts;
}

// The error number of "...: <text>", "...] <text>" (Python's "[Errno 28] ..."), at the end or before ":", "," or
// " ("; 0 when the line states none.
int states_system_error(std::string_view line) {
    for (auto const& [number, message] : system_error_texts()) {
        for (auto at = line.find(message); at != std::string_view::npos; at = line.find(message, at + 1)) {
            // The text must follow ": " or "] ", as in "open: Permission denied". A match inside a
            // longer phrase is skipped, and the search moves on by one byte.
            if (at < 2 || line[at - 1] != ' ' || (line[at - 2] != ':' && line[at - 2] != ']')) {
                continue;
            }
            auto const rest = line.substr(at + message.size());
            // The text must also end the line or be followed by ':', ',' or " (". So "write:
            // Permission denied (os error 13)" counts, but a text that only starts a longer phrase
            // does not.
            if (rest.empty() || rest.starts_with(':') || rest.starts_with(',') || rest.starts_with(" (")) {
                return number;
            }
        }
    }
    return 0;
}

bool reads_as_error(std::string_view line) {
    // Exact match only: otherwise the word search below would catch this line through "fail".
    if (line == "Conversion failed!") {
        return false;
    }
    // A plain substring search on the lowered line, so "Failed", "FAILURE" and "unfailing" all
    // match "fail".
    auto const lower = strings::ascii_lower(line);
    constexpr std::array<std::string_view, 7> words{"error",     "fail",   "invalid", "cannot",
                                                    "could not", "unable", "denied"};
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

void keep(std::string& slot, std::string_view line) {
    // Keeps only the last kKeptBytes bytes: a 5000-byte line keeps bytes 904 to 4999. The cut
    // counts bytes, not characters.
    slot.assign(line.size() > kKeptBytes ? line.substr(line.size() - kKeptBytes) : line);
}

bool scheme_char(char ch) {
    // Letters, digits, '+', '-' and '.'. The walk back from "://" stops at the first other
    // character, so "git+ssh" is taken whole.
    return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '+' || ch == '-' || ch == '.';
}

// ':' is not an end, so a port or a colon after a path stays inside the scanned span.
bool ends_address(char ch) {
    return std::isspace(static_cast<unsigned char>(ch)) != 0 || ch == '"' || ch == '\'' || ch == ')' || ch == ']' ||
           ch == '>' || ch == ',';
}

} // namespace

void ToolErrorLine::add(std::string_view raw) {
    auto const line = strings::trim(raw);
    if (line.empty()) {
        return;
    }
    // The tests stop at the first hit, so "ERROR: x: Permission denied" is stored in system_ only.
    if (auto const number = states_system_error(line); number != 0) {
        system_errno_ = number;
        keep(system_, line);
    } else if (line.starts_with("ERROR:")) {
        // yt-dlp prints a bare "ERROR:" for an error without a text: the lines before it say more.
        if (!strings::trim(line.substr(6)).empty()) {
            // A bare "ERROR:" leaves the earlier kept line in place instead of clearing it.
            keep(error_, line);
        }
    } else if (reads_as_error(line)) {
        keep(other_, line);
    }
}

bool ToolErrorLine::out_of_space() const noexcept {
    // Only the last system line counts: a later "Permission denied" replaces an earlier full-disk
    // line.
    return system_errno_ == ENOSPC || system_errno_ == EDQUOT;
}

std::string ToolErrorLine::text() const {
    // The choice follows slot priority, not line order: a system line seen before a later "ERROR:"
    // line still wins.
    std::string_view line = !system_.empty() ? system_ : !error_.empty() ? error_ : other_;
    // yt-dlp asks for a bug report after some errors: no reason, and the interface has its own way to report.
    line = line.substr(0, line.find("; please report this issue"));
    // The cut to kDetailsChars comes last, after the addresses have shrunk, so more of the reason
    // fits.
    return text::take_chars(without_address_parts(text::lossy_utf8(line)), kDetailsChars);
}

std::string start_failure_details(std::string_view tool, std::exception const& error) {
    return text::take_chars(
        without_address_parts(text::lossy_utf8("could not start " + std::string{tool} + ": " + error.what())),
        kDetailsChars);
}

std::string stalled_details(std::optional<std::chrono::milliseconds> quiet) {
    // The quiet span is turned into seconds as a double before text::shortest formats it; for
    // example, 1500 ms becomes 1.5.
    return "the server stopped sending: " +
           (quiet ? "nothing received for " + text::shortest(std::chrono::duration<double>(*quiet).count()) + " s"
                  : std::string{"the read timed out"});
}

std::string lost_input_details(std::string_view tool, std::string_view line) {
    line = strings::trim(line);
    // Only a leading bracketed prefix closed by "] " is dropped: "[hls @ 0x1] Read error" gives
    // "Read error". A '[' with no "] " leaves the line whole.
    if (line.starts_with('[')) {
        if (auto const end = line.find("] "); end != std::string_view::npos) {
            line = line.substr(end + 2);
        }
    }
    return text::take_chars(
        without_address_parts(text::lossy_utf8(std::string{tool} + " lost part of its source: " + std::string{line})),
        kDetailsChars);
}

std::string run_failure_details(std::string_view tool, proc::ExitStatus const& status, ToolErrorLine const& errors) {
    auto details = std::string{tool} + " failed (" + status.describe() + ")";
    if (auto const line = errors.text(); !line.empty()) {
        details += ": " + line;
    }
    return details;
}

ToolErrorLine error_lines(std::string_view standard_error) {
    ToolErrorLine errors;
    for (auto const line : strings::split_lines(standard_error)) {
        errors.add(line);
    }
    return errors;
}

bool run_failed(proc::ExitStatus const& status, ToolErrorLine const& errors) noexcept {
    // A zero exit still counts as a failure when the last system line reported a full disk.
    return !status.success() || errors.out_of_space();
}

std::string run_failure_details(std::string_view tool, proc::ExitStatus const& status,
                                std::string_view standard_error) {
    return run_failure_details(tool, status, error_lines(standard_error));
}

std::string without_address_parts(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    // Each pass copies the text up to and including the next "://", then the trimmed address. from
    // marks the first byte not yet copied.
    for (auto mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", from)) {
        auto scheme = mark;
        while (scheme > from && scheme_char(text[scheme - 1])) {
            --scheme;
        }
        // With no scheme characters before "://" there is nothing to trim, so the marker is copied
        // as is and the search goes on after it.
        if (scheme == mark) {
            out.append(text.substr(from, mark + 3 - from));
            from = mark + 3;
            continue;
        }
        auto end = mark + 3;
        while (end < text.size() && !ends_address(text[end])) {
            ++end;
        }
        auto authority = text.substr(mark + 3, end - mark - 3);
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (auto const at = authority.rfind('@'); at != std::string_view::npos) {
            authority.remove_prefix(at + 1);
        }
        bool const colon_after = text[end - 1] == ':' && end - 1 > mark + 2;
        if (colon_after && authority.ends_with(':')) {
            authority.remove_suffix(1);
        }
        out.append(text.substr(from, mark + 3 - from)).append(authority);
        if (colon_after) {
            out += ':';
        }
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

} // namespace morvane::commands::download
