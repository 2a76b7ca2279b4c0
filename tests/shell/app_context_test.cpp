#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>

#include "shell/app_context.h"

using namespace morvane::shell;

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    auto const context = build_on_large_stack([&] {
        pthread_attr_t attributes;
        EXPECT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
        EXPECT_EQ(pthread_attr_getstacksize(&attributes, &stack), 0);
        pthread_attr_destroy(&attributes);
        return build_context();
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.config.window.width, 1280);
    EXPECT_EQ(context.config.window.height, 800);
    EXPECT_EQ(context.config.identifier, "com.morvane");
    EXPECT_FALSE(context.assets.empty());
}

TEST(AppContext, AFailureWhileBuildingReachesTheCaller) {
    EXPECT_THROW(static_cast<void>(build_on_large_stack([]() -> AppContext { throw std::runtime_error{"broken"}; })),
                 std::runtime_error);
}
