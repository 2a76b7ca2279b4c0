#include "shell/tray.h"

#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>

namespace morvane::shell::tray {

namespace {

struct Request {
    std::string id;
    std::string icon_name;
};

AppIndicator* indicator = nullptr;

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
        indicator = app_indicator_new(request->id.c_str(), request->icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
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

void show_when_host_present(std::string id, std::string icon_name) {
    // Without a session bus address GIO would try to launch a bus of its own: not worth it for an icon.
    char const* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Request{std::move(id), std::move(icon_name)});
}

} // namespace morvane::shell::tray
