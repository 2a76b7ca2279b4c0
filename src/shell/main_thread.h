// Hands work to the GTK main thread: the only thread that touches GTK or WebKit.
#pragma once

#include <functional>

namespace morvane::shell {

// Runs task once on the default main context (the GTK main thread), after the caller's current work. Callable from
// any thread; never runs the task inline. Exceptions of the task are caught and dropped.
void post_to_main(std::function<void()> task);

} // namespace morvane::shell
