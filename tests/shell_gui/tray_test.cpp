// The status-area icon on a private session bus with a stand-in status-notifier watcher (what a desktop's panel
// runs): the item registers under the identifier "main" and shows the built-in "icons/tray-icon.png".
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "shell/icons.h"
#include "shell/iterate_until.h"
#include "shell/tray.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "toolchain/process.h"

namespace fs = std::filesystem;
using namespace morvane;

namespace {

constexpr char const* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

// What the watcher was told: the item's bus name and object path.
struct Registered {
    // The caller's unique bus name, taken from the call itself rather than from its argument, so
    // item_property can address the item directly.
    std::string sender;
    // The string the item passed at registration; item_property later uses it as the object path.
    std::string path;
};

// Answers every method call on the watcher. Only RegisterStatusNotifierItem is recorded, into the
// Registered passed as user data at registration. RegisterStatusNotifierHost is answered too, with
// an empty reply, so the caller's call completes.
void on_call(GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    if (std::string{method} == "RegisterStatusNotifierItem") {
        char const* item = nullptr;
        // "(&s)" borrows the string from params instead of copying it, so it is copied into r.path
        // before params goes away.
        g_variant_get(params, "(&s)", &item);
        auto& r = *static_cast<Registered*>(data);
        r.sender = sender;
        r.path = item;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Property reads: the host is reported present, so the item behaves as if a panel were showing it.
// Any other name, which here means RegisteredStatusNotifierItems, gets an empty string list.
GVariant* on_get(GDBusConnection*, char const*, char const*, char const*, char const* property, GError**, gpointer) {
    std::string const name{property};
    if (name == "IsStatusNotifierHostRegistered") {
        return g_variant_new_boolean(TRUE);
    }
    if (name == "ProtocolVersion") {
        return g_variant_new_int32(0);
    }
    return g_variant_new_strv(nullptr, 0);
}

// The item answers on this thread's main context, so the question is asked without blocking it.
std::string item_property(GDBusConnection* bus, Registered const& item, char const* property) {
    // If the call fails or the wait runs out, "<no answer>" is returned as it stands, so a failing
    // EXPECT_EQ shows that instead of an empty string.
    struct Answer {
        bool done = false;
        std::string text = "<no answer>";
    } answer;
    // Properties.Get is sent to the item's own bus name and path. 5000 is the call's own timeout
    // in milliseconds, shorter than the 30-second wait below.
    g_dbus_connection_call(
        bus, item.sender.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto& a = *static_cast<Answer*>(data);
            // A failed call yields a null reply. The text keeps its default, and done is still set
            // so the wait ends.
            if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                GVariant* value = nullptr;
                // "(v)" hands out a new reference to the inner value, which is released at 219.
                g_variant_get(reply, "(v)", &value);
                // All three properties the test reads are strings; anything else is reported as
                // "<not a text>" and fails the comparison.
                a.text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr)
                                                                            : "<not a text>";
                g_variant_unref(value);
                g_variant_unref(reply);
            }
            a.done = true;
        },
        &answer);
    // The wait's outcome is dropped: a timeout shows up through the returned text.
    static_cast<void>(test::iterate_until([&] { return answer.done; }, std::chrono::seconds{30}));
    return answer.text;
}

} // namespace

// A session bus of the test's own, ended by its process id.
class PrivateBus {
  public:
    // With --fork the daemon detaches, and this run returns its output: the address on the first
    // line and the pid on the second. If the run fails, address_ stays empty (checked at 263) and
    // pid_ stays 0.
    PrivateBus() {
        auto const out = proc::run(proc::command("/usr/bin/dbus-daemon")
                                       .arg("--session")
                                       .arg("--fork")
                                       .arg("--print-address=1")
                                       .arg("--print-pid=1"));
        std::istringstream lines{out.out};
        std::getline(lines, address_);
        lines >> pid_;
    }
    PrivateBus(PrivateBus const&) = delete;
    PrivateBus& operator=(PrivateBus const&) = delete;
    ~PrivateBus() {
        // Only a pid above 1 is signalled, because kill with 0 targets the whole process group and
        // 1 is init.
        if (pid_ > 1) {
            ::kill(pid_, SIGTERM);
        }
    }
    [[nodiscard]] std::string const& address() const noexcept { return address_; }

  private:
    std::string address_;
    pid_t pid_ = 0;
};

TEST(Tray, RegistersAsMainWithTheBuiltInImage) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    test::TempDir tmp;
    test::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
    PrivateBus const session;
    ASSERT_FALSE(session.address().empty());
    // This must be set before g_bus_get_sync, so the process-wide session connection goes to the
    // private daemon and not to the desktop's.
    test::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", session.address()};
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // The indicator keeps the bus for the rest of the run: its closing at the end must not end this program.
    g_dbus_connection_set_exit_on_close(bus, FALSE);

    Registered item;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // There is no setter, since every property is read-only.
    GDBusInterfaceVTable const vtable{on_call, on_get, nullptr, {}};
    // The object is registered before the name is owned, so calls that arrive once the name
    // appears find it.
    guint const object = g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                           &item, nullptr, nullptr);
    ASSERT_NE(object, 0u);
    bool owned = false;
    guint const name = g_bus_own_name_on_connection(
        bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, char const*, gpointer data) { *static_cast<bool*>(data) = true; }, nullptr, &owned,
        nullptr);
    // The tray starts only after the watcher's name is owned; otherwise the item could look for a
    // watcher that is not there yet.
    ASSERT_TRUE(test::iterate_until([&] { return owned; }, std::chrono::seconds{30}));

    shell::tray::show_when_host_present("main", shell::icons::bytes(shell::icons::kTrayIcon));
    // on_call fills item.path when the item's registration reaches the watcher.
    ASSERT_TRUE(test::iterate_until([&] { return !item.path.empty(); }, std::chrono::seconds{30}))
        << "the item never registered";

    EXPECT_EQ(item_property(bus, item, "Id"), "main");
    auto const icon = item_property(bus, item, "IconName");
    auto const folder = item_property(bus, item, "IconThemePath");
    // The icon file is found as IconThemePath/IconName.png, and its bytes must equal the built-in
    // image's.
    auto const file = fs::path{folder} / (icon + ".png");
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_EQ(test::read_file(file), std::string{shell::icons::bytes(shell::icons::kTrayIcon)});
    // Rules out two empty texts passing the comparison above.
    EXPECT_FALSE(shell::icons::bytes(shell::icons::kTrayIcon).empty());

    // Teardown runs in reverse order of setup: name, object, introspection data, connection.
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
}
