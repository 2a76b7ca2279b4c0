#include "shell/tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fcntl.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>

#include "platform/folders.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace morvane::shell::tray {

namespace {

struct Request {
    std::string id;
    std::string_view icon_png;
};

AppIndicator* indicator = nullptr;

constexpr char const* kIconName = "morvane-tray-icon";

// The folder that now holds <kIconName>.png, or nothing when it cannot be written.
std::optional<std::filesystem::path> write_icon(std::string_view png) {
    try {
        auto const folder = folders::temp_root();
        UniqueFd const fd{::open((folder / (std::string{kIconName} + ".png")).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (fd && write_all(fd.get(), png) == 0) {
            return folder;
        }
    } catch (std::exception const&) {
        // No safe temporary folder: no icon.
    }
    return std::nullopt;
}

void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<Request*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool host = false;
    if (reply != nullptr) {
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        host = boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
        if (boxed != nullptr) {
            g_variant_unref(boxed);
        }
        g_variant_unref(reply);
    }
    if (host && indicator == nullptr) {
        if (auto const folder = write_icon(request->icon_png)) {
            indicator = app_indicator_new_with_path(request->id.c_str(), kIconName,
                                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str());
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            // The indicator goes on the bus only once it has a menu; an empty one keeps a click without effect.
            app_indicator_set_menu(indicator, GTK_MENU(gtk_menu_new()));
        }
    }
    delete request;
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) {
        delete static_cast<Request*>(data);
        return;
    }
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_host_answer, data);
    g_object_unref(bus);
}

} // namespace

void show_when_host_present(std::string id, std::string_view icon_png) {
    // Without a session bus address GIO would try to launch a bus of its own: not worth it for an icon.
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Request{std::move(id), icon_png});
}

} // namespace morvane::shell::tray
