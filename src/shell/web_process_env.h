// The environment the web view's helper processes start with. WebKitGTK hands its own environment to the web
// process it spawns, and some of the media support that process needs is off unless a variable asks for it.
#pragma once

namespace morvane::shell {

// Sets the web process's variables in this process, replacing values that were there. Call it while the process
// still has one thread and before the first web context exists: the web processes inherit them when spawned.
void prepare_web_process_environment();

} // namespace morvane::shell
