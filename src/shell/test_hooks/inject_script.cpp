/*
 * Reads the script file named by the test variable and runs its text in the window's web view. It
 * runs once at hook-up if the page has already finished loading, and again after every finished
 * load. The text lives on the heap, owned by the signal connection, which deletes it when the
 * handler is disconnected.
 */
#include "shell/test_hooks/inject_script.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace morvane::shell::test_hooks {

namespace {

// No cancellable and no callback are passed, so the script's result and any error it raises are
// dropped.
void run_in_page(WebKitWebView* view, std::string const& source) {
    webkit_web_view_evaluate_javascript(view, source.c_str(), static_cast<gssize>(source.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace

void inject_script(Application& app) {
    // kScriptVariable is a string_view with no promise of a terminating null, so it is copied into
    // a std::string before getenv.
    char const* const path = std::getenv(std::string{kScriptVariable}.c_str());
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::ifstream in{path, std::ios::binary};
    if (!in.is_open()) {
        std::fprintf(stderr, "test hook: cannot read %s\n", path);
        return;
    }
    // On the heap because the handler reads it after this function returns; the destroy notify
    // given below frees it.
    auto* source = new std::string{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
    WebKitWebView* view = app.window().view;
    // Running it once per finished load (never on a load still under way) keeps two copies from overlapping.
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) {
                run_in_page(v, *static_cast<std::string*>(data));
            }
        }),
        source, [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
        static_cast<GConnectFlags>(0));
    // Covers a page whose load finished before the handler was connected; a page still loading is
    // left to the handler.
    if (!webkit_web_view_is_loading(view) && webkit_web_view_get_estimated_load_progress(view) >= 1.0) {
        run_in_page(view, *source);
    }
    std::fprintf(stderr, "test hook: running %s in the page\n", path);
}

} // namespace morvane::shell::test_hooks
