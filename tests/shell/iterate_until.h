// Waiting in tests of code that answers on GTK's main context: the default context is iterated until a condition
// holds, so callbacks posted to the main thread run while the test waits.
//
//   ASSERT_TRUE(morvane::test::iterate_until([&] { return !received.empty(); }));
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace morvane::test {

// Iterates the default main context until done() holds; false when the limit passes first.
inline bool iterate_until(std::function<bool()> const& done, std::chrono::seconds limit = std::chrono::seconds{60}) {
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

} // namespace morvane::test
