// Serves the embedded interface to the web view under morvane://morvane.localhost/, a scheme registered secure
// (so the page may call the agent on http://localhost) and CORS-enabled.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace morvane::shell {

// Main thread only; once per web context, before the first page load.
void register_app_scheme(WebKitWebContext* context);

} // namespace morvane::shell
