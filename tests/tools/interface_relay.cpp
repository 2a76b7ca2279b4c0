// A test tool, not a check of its own: the interface's end-to-end suite (ui/e2e) runs the real agent through this
// program, so that the export events, which the desktop shell hands to its window, reach the page under test in
// Chromium. It serves the production route table on 127.0.0.1:4000 (the suite runs it in a private network namespace,
// from a copy inside a bundle whose tools are Debian's), writes every event as one JSON line {"event","payload"} to
// standard output and stops when standard input closes. Each line on standard input {"id","path"} asks for the
// local-file information of a file, as the shell's command gives it (which also lets the agent serve that file to
// the page's player); the answer is the line {"event":"relay-answer","payload":{"id","value" or "error"}}.
#include "agent/agent_token.h"
#include "agent/server.h"
#include "preview/local_access.h"
#include "toolchain/local_info.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

namespace morvane::agent {
namespace {

class StdoutEvents final : public AppHandle {
  public:
    explicit StdoutEvents(std::optional<std::filesystem::path> data) : data_{std::move(data)} {}

    void emit(std::string_view event, std::string payload_json) override {
        nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
        nlohmann::json const line{{"event", event}, {"payload", payload.is_discarded() ? nullptr : payload}};
        std::lock_guard lock{mutex_};
        std::cout << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
    }
    [[nodiscard]] std::optional<std::filesystem::path> app_data_dir() const override { return data_; }

  private:
    std::mutex mutex_;
    std::optional<std::filesystem::path> data_;
};

int serve_until_standard_input_closes() {
    char const* data = std::getenv("MORVANE_RELAY_DATA");
    if (data == nullptr) {
        std::cerr << "MORVANE_RELAY_DATA names the folder for the agent token\n";
        return 2;
    }
    auto app = std::make_shared<StdoutEvents>(std::filesystem::path{data});
    agent_token::write_for_scripts(*app);
    ServerOptions options;
    options.port = 4000;
    Server server{app, options};
    std::cout << R"({"event":"relay-ready","payload":null})" << '\n' << std::flush;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto const request = nlohmann::json::parse(line, nullptr, false);
        if (!request.is_object() || !request.contains("path") || !request["path"].is_string()) {
            continue;
        }
        auto const path = request["path"].get<std::string>();
        auto info = http::open_local_video(path, paths::bundled_tools());
        nlohmann::json answer{{"id", request.value("id", nlohmann::json{})}};
        if (info.value) {
            answer["value"] = *info.value;
        } else {
            answer["error"] = info.error;
        }
        app->emit("relay-answer", answer.dump());
    }
    return 0;
}

} // namespace
} // namespace morvane::agent

int main() {
    try {
        return morvane::agent::serve_until_standard_input_closes();
    } catch (std::exception const& e) {
        std::cerr << "interface relay: " << e.what() << '\n';
        return 1;
    }
}
