// The GTK menu bar built from the application menu: "Contact Support…" sits at the end of Help and reports its
// identifier to the menu handler.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/menu.h"

using namespace morvane::shell;

namespace {

// Copies the GList into a vector and frees only the list, because the children stay owned by their
// container.
std::vector<GtkWidget*> children(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* l = list; l != nullptr; l = l->next) {
        out.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(list);
    return out;
}

// Returns an empty string for children that are not menu items, such as separators, and for items
// without a label.
std::string label(GtkWidget* item) {
    char const* text = GTK_IS_MENU_ITEM(item) ? gtk_menu_item_get_label(GTK_MENU_ITEM(item)) : nullptr;
    return text != nullptr ? text : "";
}

} // namespace

TEST(MenuBar, ContactSupportIsTheLastHelpItemAndReachesTheHandler) {
    // gtk_init_check returns false when there is no display to open.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new();
    Menu menu = default_menu("Morvane");
    ASSERT_TRUE(append_to_help(menu, contact_support_item()));

    std::vector<std::string> activated;
    // The handler records every identifier it receives, so the test can see exactly which ones
    // were sent.
    GtkWidget* bar = build_menu_bar(menu, GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), {"Morvane", "0.1.46"},
                                    [&](std::string_view id) { activated.emplace_back(id); });
    std::vector<std::string> top;
    GtkWidget* help = nullptr;
    for (GtkWidget* item : children(bar)) {
        top.push_back(label(item));
        if (label(item) == "Help") {
            help = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
        }
    }
    EXPECT_EQ(top, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
    ASSERT_NE(help, nullptr);
    auto const items = children(help);
    ASSERT_FALSE(items.empty());
    GtkWidget* last = items.back();
    EXPECT_EQ(label(last), "Contact Support\xE2\x80\xA6");
    EXPECT_TRUE(gtk_widget_get_sensitive(last));

    // Activation calls the handler synchronously, so activated is filled before the next check.
    gtk_menu_item_activate(GTK_MENU_ITEM(last));
    EXPECT_EQ(activated, (std::vector<std::string>{"contact_support"}));

    // The bar is destroyed before the view and window it was built with.
    gtk_widget_destroy(bar);
    gtk_widget_destroy(view);
    gtk_widget_destroy(window);
}
