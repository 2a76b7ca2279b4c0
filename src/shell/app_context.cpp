/*
 * Builds the application context, either directly or on a separate thread whose stack size is set
 * explicitly. build_on_large_stack passes the builder to a new pthread through a Job record on the
 * caller's stack, waits for it, then rethrows what the builder threw or moves out the context it
 * built.
 */
#include "shell/app_context.h"

#include <pthread.h>

#include <exception>
#include <optional>

namespace morvane::shell {

AppContext build_context() {
    return AppContext{AppConfig{}, embedded_assets()};
}

AppContext build_on_large_stack(std::function<AppContext()> const& build) {
    // The Job lives on the caller's stack for the thread's whole life, because the caller joins
    // before it returns.
    struct Job {
        std::function<AppContext()> const& build;
        std::optional<AppContext> result;
        std::exception_ptr error;
    } job{build, std::nullopt, nullptr};

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        throw ContextThreadError{};
    }
    bool const sized = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0;
    pthread_t thread{};
    // When the stack size cannot be set, no thread is made and created is -1, so both failures
    // reach the same ContextThreadError.
    int const created = sized ? pthread_create(
                                    &thread, &attributes,
                                    [](void* data) -> void* {
                                        auto& j = *static_cast<Job*>(data);
                                        try {
                                            j.result.emplace(j.build());
                                        } catch (...) {
                                            j.error = std::current_exception();
                                        }
                                        return nullptr;
                                    },
                                    &job)
                              : -1;
    pthread_attr_destroy(&attributes);
    if (created != 0) {
        throw ContextThreadError{};
    }
    pthread_join(thread, nullptr);
    // An error is checked first: when build threw, result was never emplaced.
    if (job.error) {
        std::rethrow_exception(job.error);
    }
    return std::move(*job.result);
}

} // namespace morvane::shell
