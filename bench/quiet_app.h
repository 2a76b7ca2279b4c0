// The application handle of a benchmark: no interface listens, so events go nowhere, and there is no
// application-data folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app_handle.h"

namespace morvane::bench {

class QuietApp final : public AppHandle {
  public:
    void emit(std::string_view, std::string) override {}
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
};

} // namespace morvane::bench
