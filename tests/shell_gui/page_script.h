// Running an async function body in the real web view's page, for display tests (waits with iterate_until.h).
//
//   ASSERT_TRUE(morvane::test::iterate_until([&] { return !webkit_web_view_is_loading(view); }));
//   auto const run = morvane::test::run_page_script(view, "return await window.__MORVANE__.invoke('echo');");
//   // run.done, run.error (the script's exception), run.text (JSON.stringify of the returned value)
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "shell/iterate_until.h"

namespace morvane::test {

struct PageScriptRun {
    bool done = false;                // false: no answer within the limit
    std::optional<std::string> error; // the message of what the script threw
    std::string text;                 // JSON.stringify of the body's result
};

// Runs `body` as an async function in the page and waits (iterating the main context) for its outcome.
inline PageScriptRun run_page_script(WebKitWebView* view, std::string const& body,
                                     std::chrono::seconds limit = std::chrono::seconds{60}) {
    std::string const wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    // Shared with the callback, which may come after a timed-out wait has returned.
    auto run = std::make_shared<PageScriptRun>();
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer user) {
            std::unique_ptr<std::shared_ptr<PageScriptRun>> const owner{
                static_cast<std::shared_ptr<PageScriptRun>*>(user)};
            PageScriptRun& out = **owner;
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value != nullptr) {
                char* text = jsc_value_to_string(value);
                out.text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                out.error = error != nullptr ? error->message : "?";
                g_clear_error(&error);
            }
            out.done = true;
        },
        new std::shared_ptr<PageScriptRun>(run));
    iterate_until([&] { return run->done; }, limit);
    return *run;
}

} // namespace morvane::test
