#include "shell/main_thread.h"

#include <glib.h>

#include <memory>

namespace morvane::shell {

void post_to_main(std::function<void()> task) {
    auto* holder = new std::function<void()>{std::move(task)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                // A task reports its own failures; the main loop must go on.
            }
            return G_SOURCE_REMOVE;
        },
        holder, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace morvane::shell
