// Test-only: compiled into the test program morvane_test_hooks and never into the shipped morvane. When the
// variable MORVANE_TEST_SCRIPT names a readable file, its text is run in the window's page (the page's own world,
// with the bridge's global) each time a load of the page has finished, and at once when one already has.
#pragma once

#include <string_view>

#include "shell/application.h"

namespace morvane::shell::test_hooks {

inline constexpr std::string_view kScriptVariable = "MORVANE_TEST_SCRIPT";

// Main thread, once the window exists. Without the variable nothing happens; an unreadable file is reported on
// standard error and nothing is run.
void inject_script(Application& app);

} // namespace morvane::shell::test_hooks
