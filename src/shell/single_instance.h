// One running Morvane per user: a lock file held for the whole run plus a local socket on which the running
// instance receives the arguments of later launches. Both live in a private folder: $XDG_RUNTIME_DIR/com.morvane,
// or <temporary root>/instance when there is no runtime folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace morvane::shell {

// $XDG_RUNTIME_DIR/com.morvane when $XDG_RUNTIME_DIR names an existing folder, else folders::temp_root()/instance,
// or <application data>/instance when the usual temporary root is taken by someone else.
[[nodiscard]] std::filesystem::path instance_folder();

class SingleInstance {
  public:
    using ArgumentsReceived = std::function<void(std::vector<std::string> arguments)>;

    // Makes the folder (0700; it must be a real folder of ours, and loses group and other access) and tries the
    // lock. Throws std::runtime_error when the folder is unsafe or the lock file cannot be opened.
    [[nodiscard]] static SingleInstance acquire(std::filesystem::path const& folder);

    SingleInstance(SingleInstance&&) noexcept = default;
    SingleInstance& operator=(SingleInstance&&) noexcept = default;
    SingleInstance(SingleInstance const&) = delete;
    SingleInstance& operator=(SingleInstance const&) = delete;
    ~SingleInstance();

    // True when this process holds the lock (it is the running instance).
    [[nodiscard]] bool is_primary() const noexcept { return lock_.valid() && primary_; }

    // Running instance: listens on the socket and calls on_arguments on the main thread for every later launch.
    // Throws std::runtime_error when the socket cannot be made.
    void serve(ArgumentsReceived on_arguments);

    // Later launch: hands the arguments to the running instance, retrying while it is still setting up its
    // socket. False when nobody took them before the deadline.
    [[nodiscard]] bool hand_over(std::vector<std::string> const& arguments, std::chrono::milliseconds timeout) const;

  private:
    SingleInstance(std::filesystem::path folder, UniqueFd lock, bool primary)
        : folder_{std::move(folder)}, lock_{std::move(lock)}, primary_{primary} {}

    struct Server;

    std::filesystem::path folder_;
    UniqueFd lock_;
    bool primary_ = false;
    std::shared_ptr<Server> server_;
};

} // namespace morvane::shell
