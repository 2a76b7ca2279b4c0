/*
 * Looks up compiled-in PNGs by name and decodes them into pixbufs. It hands every configured size
 * to a window and to GTK's default icon list.
 */
#include "shell/icons.h"

#include <gtk/gtk.h>

#include "shell/config/app_config.h"

namespace morvane::shell::icons {

std::string_view bytes(std::string_view name) noexcept {
    for (Asset const& icon : embedded_icons()) {
        if (icon.path == name) {
            return icon.bytes();
        }
    }
    return {};
}

GdkPixbuf* load(std::string_view name) {
    auto const png = bytes(name);
    if (png.empty()) {
        return nullptr;
    }
    // The stream reads the embedded bytes in place; it passes no destroy function because those
    // bytes are never freed.
    GInputStream* stream = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    return pixbuf;
}

void apply_to(GtkWindow* window) {
    GList* list = nullptr;
    for (auto const name : config::app_icons()) {
        if (GdkPixbuf* pixbuf = load(name)) {
            list = g_list_append(list, pixbuf);
        }
    }
    if (list == nullptr) {
        return;
    }
    gtk_window_set_default_icon_list(list);
    gtk_window_set_icon_list(window, list);
    // GTK keeps its own references, so the list's references are dropped here.
    g_list_free_full(list, g_object_unref);
}

} // namespace morvane::shell::icons
