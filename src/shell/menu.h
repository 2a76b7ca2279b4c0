// The application menu: a plain description (built, searched and extended without GTK) and its GTK menu bar.
// Items with a role act by themselves; every activated item is also reported to the menu handler by identifier.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace morvane::shell {

enum class MenuRole {
    none,
    close_window,
    quit,
    undo,
    redo,
    cut,
    copy,
    paste,
    select_all,
    fullscreen,
    minimize,
    maximize,
    about,
};

struct MenuItem {
    std::string id;
    std::string text;
    // GTK accelerator syntax ("<Primary>q"); empty for none.
    std::string accelerator;
    bool enabled = true;
    MenuRole role = MenuRole::none;
    bool is_submenu = false;
    std::vector<MenuItem> children;
    // A separator line instead of an item.
    bool is_separator = false;
};

struct Menu {
    std::vector<MenuItem> items;

    // The item or submenu with this identifier at any depth, or nullptr.
    [[nodiscard]] MenuItem* find(std::string_view id);
};

inline constexpr std::string_view kHelpSubmenuId = "help";
inline constexpr std::string_view kContactSupportId = "contact_support";

// The shell's default menu: File, Edit, View, Window and Help (identifier "help").
[[nodiscard]] Menu default_menu(std::string_view product_name);

// "Contact Support…", enabled, no shortcut.
[[nodiscard]] MenuItem contact_support_item();

// Appends the item at the end of the Help submenu. False (and nothing changed) when the menu has no Help submenu or
// the item under that identifier is not a submenu.
bool append_to_help(Menu& menu, MenuItem item);

using MenuActivated = std::function<void(std::string_view item_id)>;

// What the About item shows beside the application icon.
struct AboutInfo {
    std::string name;
    std::string version;
};

// Builds the GTK menu bar for a window and its view. Main thread only.
[[nodiscard]] GtkWidget* build_menu_bar(Menu const& menu, GtkWindow* window, WebKitWebView* view, AboutInfo about,
                                        MenuActivated on_activate);

} // namespace morvane::shell
