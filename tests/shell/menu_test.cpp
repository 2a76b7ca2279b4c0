/*
 * Tests the default menu and the appending of a Contact Support item to its help submenu. find
 * looks items up by id, including inside submenus, and answers the stored item or null.
 * append_to_help reports with a bool whether a submenu with id "help" took the item; when none
 * does, the menu is left as it was.
 */
#include <gtest/gtest.h>

#include "shell/menu.h"

using namespace morvane::shell;

TEST(ApplicationMenu, ContactSupportGoesAtTheEndOfHelp) {
    Menu menu = default_menu("Morvane");
    auto* help = menu.find("help");
    ASSERT_NE(help, nullptr);
    ASSERT_TRUE(help->is_submenu);
    auto const before = help->children.size();

    ASSERT_TRUE(append_to_help(menu, contact_support_item()));
    help = menu.find("help");
    ASSERT_EQ(help->children.size(), before + 1);
    auto const& item = help->children.back();
    EXPECT_EQ(item.id, "contact_support");
    EXPECT_EQ(item.text, "Contact Support\xE2\x80\xA6"); // one ellipsis character
    EXPECT_TRUE(item.enabled);
    EXPECT_TRUE(item.accelerator.empty());
    EXPECT_EQ(item.role, MenuRole::none);
    // find returns the address of the item inside the help submenu itself, not a copy.
    EXPECT_EQ(menu.find("contact_support"), &item);
}

TEST(ApplicationMenu, WithoutAHelpSubmenuTheItemIsAbsent) {
    Menu menu = default_menu("Morvane");
    std::erase_if(menu.items, [](MenuItem const& i) { return i.id == "help"; });
    // The copy fixes the top-level count for the check that a refused append adds nothing.
    Menu const copy = menu;
    EXPECT_FALSE(append_to_help(menu, contact_support_item()));
    EXPECT_EQ(menu.find("contact_support"), nullptr);
    EXPECT_EQ(menu.items.size(), copy.items.size());

    // An item named "help" that is no submenu does not take it either.
    menu.items.push_back(MenuItem{"help", "Help", "", true, MenuRole::none, false, {}, false});
    EXPECT_FALSE(append_to_help(menu, contact_support_item()));
    EXPECT_EQ(menu.find("contact_support"), nullptr);
}

TEST(ApplicationMenu, DefaultMenuHasTheUsualRoles) {
    Menu menu = default_menu("Morvane");
    for (auto const id : {"quit", "close_window", "undo", "redo", "cut", "copy", "paste", "select_all", "minimize"}) {
        auto const* item = menu.find(id);
        ASSERT_NE(item, nullptr) << id;
        // Each standard action must carry a role, not just an id.
        EXPECT_NE(item->role, MenuRole::none) << id;
    }
    EXPECT_EQ(menu.find("quit")->text, "Quit Morvane");
}
