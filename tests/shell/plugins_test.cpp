// The program's plugins and the order in which start-up registers them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/fake_desktop.h"
#include "shell/plugins.h"

using namespace morvane;

namespace {

TEST(Plugins, RegisteredInStartUpOrder) {
    commands::CommandSetup setup;
    setup.desktop = std::make_shared<test::FakeDesktop>();
    std::vector<std::string> names;
    for (auto const& plugin : shell::program_plugins([](std::vector<std::string>) {}, setup)) {
        names.emplace_back(plugin->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "opener", "dialog", "process", "updater"}));
}

} // namespace
