// POST /download-all: checks the export request's clips, registers its identifier in the export registry, answers
// 202 {"ok":true,"started":true} at once and runs the export job on the blocking pool; when the job's answer
// carries an `error` text (or the job is abandoned: "export_panicked") it logs "[EXPORT] ended with error: …" and
// emits "export-error" {client_export_id, error}; then it unregisters the identifier. 400 {"error":"no_clips"}
// for a body without a non-empty `clips` array (a body that is not JSON included).
//
// POST /export-cancel: {client_export_id: string, clipIndex?: non-negative integer} marks the clip, or the whole
// export, cancelled and ends its tools: 200 {"ok":true,"running":<registered>}; 400
// {"error":"missing_client_export_id"} when the identifier is not a JSON string.
#pragma once
#include "agent/route.h"
#include "export/export_setup.h"

namespace morvane::http::routes {

boost::asio::awaitable<std::optional<Response>> download_all(Request const& request, AppHandlePtr app);
boost::asio::awaitable<std::optional<Response>> export_cancel(Request const& request, AppHandlePtr app);

// The same route with the export's outside world given (tests).
boost::asio::awaitable<std::optional<Response>> download_all_with(Request const& request, AppHandlePtr app,
                                                                  commands::download::ExportSetup setup);

} // namespace morvane::http::routes
