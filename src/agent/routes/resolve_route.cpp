/*
 * Answers resolve requests: answer reads the first url query value, runs the given resolution on
 * the guarded blocking lane and replies 200 with whatever text it returns. resolve uses the
 * default handle_resolve, and resolve_with builds one from a given setup.
 */
#include "agent/routes/resolve_route.h"

#include "agent/blocking_pool.h"
#include "agent/query.h"
#include "agent/responses.h"

namespace morvane::http::routes {

namespace {

boost::asio::awaitable<std::optional<Response>> answer(Request const& request,
                                                       std::function<std::string(std::string)> resolution) {
    auto const url = query_first(request.query(), "url");
    // Only an absent url parameter gets a 400; any present value is passed to the resolver.
    if (!url) {
        co_return json_response(400, R"({"error":"missing_url"})");
    }
    auto job = [resolution = std::move(resolution), url = std::string{*url}]() noexcept -> std::string {
        try {
            return resolution(url);
        } catch (...) {
            // A throw becomes the resolve_panicked JSON, still under status 200, so errors reach
            // the client in the body.
            return R"({"error":"resolve_panicked"})";
        }
    };
    auto text = co_await blocking::run_blocking(std::move(job), blocking::Lane::Guarded);
    co_return json_response(200, std::move(text));
}

} // namespace

boost::asio::awaitable<std::optional<Response>> resolve(Request const& request, AppHandlePtr /*app*/) {
    return answer(request, [](std::string const& url) { return commands::resolve::handle_resolve(url); });
}

boost::asio::awaitable<std::optional<Response>> resolve_with(Request const& request,
                                                             commands::resolve::Setup const& setup) {
    // setup is copied into the lambda, so the blocking job does not depend on the caller's
    // reference.
    return answer(request, [setup](std::string const& url) { return commands::resolve::handle_resolve(url, setup); });
}

} // namespace morvane::http::routes
