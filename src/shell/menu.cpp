/*
 * Turns the plain MenuItem tree into a GTK menu bar, and builds the default tree that callers may
 * extend first. build_menu_bar creates one accelerator group on the window and hands it to the
 * recursive build_menu. build_menu gives every leaf item a heap Activation, which GTK deletes when
 * the item's signal is disconnected. When an item is activated, the shared handler gets the item's
 * id first, and then perform carries out the item's role on the window or the web view. Undo and
 * redo go to the page as a synthetic keydown before WebKit's editing command is used.
 */
#include "shell/menu.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/icons.h"

namespace morvane::shell {

namespace {

// Builds an enabled leaf item. The braced values follow MenuItem's field order: id, text,
// accelerator, enabled, role, is_submenu, children, is_separator.
MenuItem item(std::string id, std::string text, std::string accelerator, MenuRole role) {
    return MenuItem{std::move(id), std::move(text), std::move(accelerator), true, role, false, {}, false};
}

// A submenu has no accelerator and no role, and it never gets an activate handler, because
// build_menu connects only items that are not submenus.
MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> children) {
    return MenuItem{std::move(id), std::move(text), {}, true, MenuRole::none, true, std::move(children), false};
}

// A separator has an empty id, and find_in skips separators before it compares ids.
MenuItem separator() {
    return MenuItem{{}, {}, {}, true, MenuRole::none, false, {}, true};
}

// Searches depth first, in menu order, and returns the first match. A submenu is checked before
// its own children. The result points into a vector, so adding items to that same vector
// afterwards can leave the pointer dangling.
MenuItem* find_in(std::vector<MenuItem>& items, std::string_view id) {
    for (auto& entry : items) {
        if (!entry.is_separator && entry.id == id) {
            return &entry;
        }
        if (entry.is_submenu) {
            if (auto* found = find_in(entry.children, id)) {
                return found;
            }
        }
    }
    return nullptr;
}

// Everything one leaf's activate callback needs. The handler and the About data are shared by
// every item of one bar, so they live as long as any connection does.
struct Activation {
    MenuRole role;
    std::string id;
    GtkWindow* window;
    WebKitWebView* view;
    std::shared_ptr<MenuActivated> handler;
    std::shared_ptr<AboutInfo const> about;
};

// If no logo is loaded, a null logo goes to the dialog, and the null check skips the unref.
void show_about(GtkWindow* window, AboutInfo const& about) {
    GdkPixbuf* logo = icons::load(icons::kWindowIcon);
    gtk_show_about_dialog(window, "program-name", about.name.c_str(), "version", about.version.c_str(), "logo", logo,
                          nullptr);
    if (logo != nullptr) {
        g_object_unref(logo);
    }
}

// Undo and Redo do what their shortcuts do: the page sees the same key first (its clip history answers it), and
// only a key the page leaves alone becomes the web view's editing command (a text field's own undo).
void replay_shortcut(WebKitWebView* view, MenuRole role) {
    bool const undo = role == MenuRole::undo;
    // Dispatches a cancelable Ctrl+Z keydown on the focused element for undo, or Ctrl+Shift+Z with
    // key 'Z' for redo. dispatchEvent returns false when a listener called preventDefault, so the
    // script yields true only when the page took the key.
    std::string const script = std::string{"(() => { const target = document.activeElement || document.body;"
                                           "const key = new KeyboardEvent('keydown', {key: '"} +
                               (undo ? "z', code: 'KeyZ', shiftKey: false" : "Z', code: 'KeyZ', shiftKey: true") +
                               ", ctrlKey: true, bubbles: true, cancelable: true, composed: true});"
                               "return !target.dispatchEvent(key); })()";
    struct Replay {
        WebKitWebView* view;
        char const* command;
    };
    // Replay holds its own reference on the view, so the view is still there when the asynchronous
    // callback runs the editing command. The callback releases that reference, and the unique_ptr
    // frees Replay.
    auto* replay = new Replay{WEBKIT_WEB_VIEW(g_object_ref(view)),
                              undo ? WEBKIT_EDITING_COMMAND_UNDO : WEBKIT_EDITING_COMMAND_REDO};
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Replay> const done{static_cast<Replay*>(data)};
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A failed evaluation leaves value null, and that counts as not taken, so the editing
            // command still runs.
            bool const taken = value != nullptr && jsc_value_to_boolean(value);
            if (value != nullptr) {
                g_object_unref(value);
            }
            g_clear_error(&error);
            if (!taken) {
                webkit_web_view_execute_editing_command(done->view, done->command);
            }
            g_object_unref(done->view);
        },
        replay);
}

// Carries out an item's built-in role. MenuRole::none does nothing here, so such items act only
// through the handler.
void perform(Activation const& a) {
    switch (a.role) {
    case MenuRole::close_window:
        gtk_window_close(a.window);
        break;
    case MenuRole::quit:
        // As the close button: the window may ask first while clips are exporting.
        gtk_window_close(a.window);
        break;
    case MenuRole::undo:
    case MenuRole::redo:
        replay_shortcut(a.view, a.role);
        break;
    case MenuRole::cut:
        webkit_web_view_execute_editing_command(a.view, WEBKIT_EDITING_COMMAND_CUT);
        break;
    case MenuRole::copy:
        webkit_web_view_execute_editing_command(a.view, WEBKIT_EDITING_COMMAND_COPY);
        break;
    case MenuRole::paste:
        webkit_web_view_execute_editing_command(a.view, WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case MenuRole::select_all:
        webkit_web_view_execute_editing_command(a.view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case MenuRole::fullscreen: {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(a.window));
        // The state is read from the GdkWindow. A window not yet realized has no GdkWindow and
        // counts as not full screen, so the toggle goes full screen.
        bool const full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        full ? gtk_window_unfullscreen(a.window) : gtk_window_fullscreen(a.window);
        break;
    }
    case MenuRole::minimize:
        gtk_window_iconify(a.window);
        break;
    case MenuRole::maximize:
        gtk_window_is_maximized(a.window) ? gtk_window_unmaximize(a.window) : gtk_window_maximize(a.window);
        break;
    case MenuRole::about:
        // Never null here, because build_menu_bar always creates the About data before it builds.
        show_about(a.window, *a.about);
        break;
    case MenuRole::none:
        break;
    }
}

// Appends widgets for items to the given shell and recurses into submenus. Every submenu gets the
// same accelerator group, so shortcuts inside it work from the window. Returns the shell it was
// given.
GtkWidget* build_menu(std::vector<MenuItem> const& items, GtkWidget* shell, GtkAccelGroup* accel, GtkWindow* window,
                      WebKitWebView* view, std::shared_ptr<MenuActivated> const& handler,
                      std::shared_ptr<AboutInfo const> const& about) {
    for (auto const& entry : items) {
        if (entry.is_separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(shell), gtk_separator_menu_item_new());
            continue;
        }
        GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
        // A disabled item is still connected; GTK simply does not emit activate for it while it is
        // insensitive.
        gtk_widget_set_sensitive(widget, entry.enabled);
        if (entry.is_submenu) {
            GtkWidget* sub = gtk_menu_new();
            gtk_menu_set_accel_group(GTK_MENU(sub), accel);
            build_menu(entry.children, sub, accel, window, view, handler, about);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        } else {
            if (!entry.accelerator.empty()) {
                guint key = 0;
                GdkModifierType mods{};
                // When the text does not parse, GTK sets key to 0, so a malformed accelerator
                // gives no shortcut rather than an error.
                gtk_accelerator_parse(entry.accelerator.c_str(), &key, &mods);
                if (key != 0) {
                    gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
                }
            }
            auto* activation = new Activation{entry.role, entry.id, window, view, handler, about};
            g_signal_connect_data(
                widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                    auto const& a = *static_cast<Activation*>(data);
                    // The handler first: the quit and close roles may end the window.
                    try {
                        (*a.handler)(a.id);
                    } catch (...) {
                        // A menu handler reports its own failures.
                    }
                    // The handler's exceptions are swallowed above, so the built-in role runs even
                    // when the handler throws.
                    perform(a);
                }),
                activation, [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                static_cast<GConnectFlags>(0));
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
    }
    return shell;
}

} // namespace

MenuItem* Menu::find(std::string_view id) {
    return find_in(items, id);
}

// The product name appears in two labels. For example, the name "X" gives "Quit X" and "About X".
Menu default_menu(std::string_view product_name) {
    std::string const name{product_name};
    Menu menu;
    menu.items.push_back(submenu("file", "File",
                                 {item("close_window", "Close Window", "<Primary>w", MenuRole::close_window),
                                  separator(), item("quit", "Quit " + name, "<Primary>q", MenuRole::quit)}));
    menu.items.push_back(submenu(
        "edit", "Edit",
        {item("undo", "Undo", "<Primary>z", MenuRole::undo), item("redo", "Redo", "<Primary><Shift>z", MenuRole::redo),
         separator(), item("cut", "Cut", "<Primary>x", MenuRole::cut),
         item("copy", "Copy", "<Primary>c", MenuRole::copy), item("paste", "Paste", "<Primary>v", MenuRole::paste),
         item("select_all", "Select All", "<Primary>a", MenuRole::select_all)}));
    menu.items.push_back(
        submenu("view", "View", {item("fullscreen", "Toggle Full Screen", "F11", MenuRole::fullscreen)}));
    menu.items.push_back(submenu("window", "Window",
                                 {item("minimize", "Minimize", "<Primary>m", MenuRole::minimize),
                                  item("maximize", "Zoom", "", MenuRole::maximize)}));
    // The Help id comes from kHelpSubmenuId, so append_to_help finds this submenu.
    menu.items.push_back(
        submenu(std::string{kHelpSubmenuId}, "Help", {item("about", "About " + name, "", MenuRole::about)}));
    return menu;
}

MenuItem contact_support_item() {
    // Has role none, so only the menu handler acts on it.
    return item(std::string{kContactSupportId}, "Contact Support\u2026", "", MenuRole::none);
}

bool append_to_help(Menu& menu, MenuItem entry) {
    // Takes the first item with that id at any depth. If that item is not a submenu, nothing is
    // appended.
    MenuItem* help = menu.find(kHelpSubmenuId);
    if (help == nullptr || !help->is_submenu) {
        return false;
    }
    help->children.push_back(std::move(entry));
    return true;
}

GtkWidget* build_menu_bar(Menu const& menu, GtkWindow* window, WebKitWebView* view, AboutInfo about,
                          MenuActivated on_activate) {
    // The window keeps its own reference to the group once it is added. The local reference is
    // dropped at once, and the pointer stays valid as long as the window holds the group.
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accel);
    g_object_unref(accel);
    // One handler, shared through the Activation of every leaf.
    auto handler = std::make_shared<MenuActivated>(std::move(on_activate));
    return build_menu(menu.items, gtk_menu_bar_new(), accel, window, view, handler,
                      std::make_shared<AboutInfo const>(std::move(about)));
}

} // namespace morvane::shell
