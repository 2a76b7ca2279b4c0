/*
 * Starts and cancels exports over HTTP. download_all_with reads the body leniently, takes an
 * optional trimmed client_export_id, refuses a body without a non-empty clips array, registers the
 * identifier with export_control::begin, and hands the body to a detached job on the guarded
 * blocking lane before answering 202. run_export_job reports an error as an "export-error" event,
 * then calls export_control::end with the generation begin returned, so every registration made
 * here is paired with one end call. export_cancel asks export_control::cancel on the same lane and
 * reports whether the identifier was running.
 */
#include "agent/routes/export_routes.h"

#include <nlohmann/json.hpp>

#include "agent/blocking_pool.h"
#include "agent/json_body.h"
#include "agent/responses.h"
#include "export/export_job.h"
#include "toolchain/export_control.h"
#include "toolchain/log.h"
#include "toolchain/strings_util.h"
#include "toolchain/text.h"

namespace morvane::http::routes {

namespace {

using nlohmann::json;

// A body that is no JSON, or nested too deep, counts as an empty request.
json parse_or_empty(std::string_view text) {
    // An empty object makes every later find miss, so callers answer as they would for a missing
    // field.
    auto parsed = parse_json_body(text);
    return parsed ? std::move(*parsed) : json::object();
}

// Runs on the blocking pool; nothing escapes it.
void run_export_job(AppHandlePtr const& app, std::string const& body, std::optional<std::string> const& id,
                    std::optional<export_control::Generation> generation,
                    commands::download::ExportSetup const& setup) noexcept {
    // Only the error text of the job's answer is kept; any exception becomes "export_panicked"
    // instead of leaving this noexcept function, which would terminate the process.
    std::optional<std::string> error;
    try {
        error = commands::download::handle_download_all(app, body, setup).error;
    } catch (...) {
        error = "export_panicked";
    }
    if (error) {
        // Logging and emitting are guarded on their own, so a failure there cannot skip the
        // unregistration below.
        try {
            commands::download::log_to_file("[EXPORT] ended with error: " + *error);
            // A missing identifier is sent as JSON null; the replace handler turns invalid UTF-8
            // in the error text into replacement characters instead of throwing.
            json const payload{{"client_export_id", id ? json(*id) : json(nullptr)}, {"error", *error}};
            app->emit("export-error", payload.dump(-1, ' ', false, json::error_handler_t::replace));
        } catch (...) {
        }
    }
    // Only an identifier that was registered has a generation, and end is given the same
    // generation that begin returned for this job.
    if (id && generation) {
        try {
            export_control::end(*id, *generation);
        } catch (...) {
        }
    }
}

} // namespace

boost::asio::awaitable<std::optional<Response>> download_all_with(Request const& request, AppHandlePtr app,
                                                                  commands::download::ExportSetup setup) {
    // The same text is parsed here and moved into the job, so the job works on exactly the body
    // that passed the checks.
    auto body = text::lossy_utf8(request.body);
    auto const parsed = parse_or_empty(body);
    std::optional<std::string> id;
    if (parsed.is_object()) {
        if (auto const it = parsed.find("client_export_id"); it != parsed.end() && it->is_string()) {
            // A blank or whitespace-only identifier counts as none: nothing is registered, and
            // errors are emitted with a null id.
            auto const trimmed = strings::trim(it->get_ref<std::string const&>());
            if (!trimmed.empty()) {
                id = std::string{trimmed};
            }
        }
    }
    bool has_clips = false;
    if (parsed.is_object()) {
        auto const clips = parsed.find("clips");
        has_clips = clips != parsed.end() && clips->is_array() && !clips->empty();
    }
    // The clips check comes before registration, so a refused request leaves nothing registered.
    if (!has_clips) {
        co_return json_response(400, R"({"error":"no_clips"})");
    }
    std::optional<export_control::Generation> generation;
    if (id) {
        generation = export_control::begin(*id);
    }
    try {
        // app, body and setup are moved into the job, which owns everything it reads because it
        // outlives this request once 202 is answered.
        blocking::spawn_detached(
            [app = std::move(app), body = std::move(body), id, generation, setup = std::move(setup)]() noexcept {
                run_export_job(app, body, id, generation, setup);
            },
            blocking::Lane::Guarded);
    } catch (...) {
        // The job never started: leave no registration behind that nothing would ever remove.
        if (id && generation) {
            export_control::end(*id, *generation);
        }
        // After cleanup the failure is rethrown, so the caller sees the error rather than a 202.
        throw;
    }
    // 202 only means the job was queued; its outcome arrives later as events.
    co_return json_response(202, R"({"ok":true,"started":true})");
}

boost::asio::awaitable<std::optional<Response>> download_all(Request const& request, AppHandlePtr app) {
    return download_all_with(request, std::move(app), commands::download::production_setup());
}

boost::asio::awaitable<std::optional<Response>> export_cancel(Request const& request, AppHandlePtr /*app*/) {
    auto const parsed = parse_or_empty(request.body);
    // For a non-object, id is parsed.end(), so the check below rejects arrays, numbers and
    // unreadable bodies the same way.
    auto const id = parsed.is_object() ? parsed.find("client_export_id") : parsed.end();
    if (!parsed.is_object() || id == parsed.end() || !id->is_string()) {
        co_return json_response(400, R"({"error":"missing_client_export_id"})");
    }
    // An unsigned or non-negative signed integer names one clip; a negative number, a float or any
    // other type is ignored, and the whole export is targeted.
    std::optional<std::uint64_t> clip;
    if (auto const c = parsed.find("clipIndex"); c != parsed.end()) {
        if (c->is_number_unsigned()) {
            clip = c->get<std::uint64_t>();
        } else if (c->is_number_integer() && c->get<std::int64_t>() >= 0) {
            clip = static_cast<std::uint64_t>(c->get<std::int64_t>());
        }
    }
    // If cancel throws, the answer is "not running" instead of an error.
    auto job = [export_id = id->get<std::string>(), clip]() noexcept {
        try {
            return export_control::cancel(export_id, clip);
        } catch (...) {
            return false;
        }
    };
    bool running = false;
    try {
        running = co_await blocking::run_blocking(std::move(job), blocking::Lane::Guarded);
    } catch (...) {
        running = false;
    }
    co_return json_response(200, running ? R"({"ok":true,"running":true})" : R"({"ok":true,"running":false})");
}

} // namespace morvane::http::routes
