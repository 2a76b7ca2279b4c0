// A page whose web process has ended (crashed, or stopped by WebKit for its memory) comes back: the view loads the
// start page again with "?recovered=<why>" (and "&exporting=1" while an export runs on), which the page reads to say
// so and to restore what it kept. The log
// says "[WINDOW] the page's process ended (<why>); reloading the page". A page that keeps failing is not reloaded
// in a loop: after kMaxRecoveries within kRecoveryWindow the window tells the user and stays as it is.
// A page that stops answering (WebKit finds its process unresponsive) and still does not answer
// kUnresponsiveLimit later is ended ("[WINDOW] the page has not answered for <n> s; ending its process"), and comes
// back as above, with "ended" as its why.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

typedef struct _WebKitWebView WebKitWebView;

namespace morvane::shell {

inline constexpr int kMaxRecoveries = 3;
inline constexpr std::chrono::seconds kRecoveryWindow{60};
// A seek in an HLS page can hold its process for tens of seconds and then go on: only a minute is taken as frozen.
inline constexpr std::chrono::seconds kUnresponsiveLimit{60};

// The page's own word for why its process ended: "crashed", "memory" or "ended".
[[nodiscard]] std::string_view termination_word(int webkit_reason) noexcept;

// The start page's address after a recovery.
[[nodiscard]] std::string recovered_start_url(std::string_view why, bool exporting);

// Reloads the view's page whenever its web process ends, and ends one that stopped answering. Main thread only;
// `title` names the dialogs and `exports_running` (may be empty) tells whether the agent is still exporting.
void reload_when_page_process_ends(WebKitWebView* view, std::string title, std::function<bool()> exports_running);

} // namespace morvane::shell
