// The agent's answer functions. Every answer they make carries the three CORS headers.
//
// The agent never serves a document: a page that frames or opens one of its addresses must not get the answer
// rendered, and so run script, under the agent's origin (which would read every file the user opened). The
// connection passes every answer it writes through never_a_document, and the router refuses a request made to
// load a document before any route sees it.
#pragma once

#include "preview/http_message.h"

#include <string>

namespace morvane::http {

// Sets Access-Control-Allow-Origin "*", -Methods "GET, HEAD, POST, OPTIONS" and -Headers
// "Content-Type, Range, X-Morvane-Token", replacing earlier values.
[[nodiscard]] Response with_cors(Response response);

// The status, Content-Type "application/json" and the text as body.
[[nodiscard]] Response json_response(unsigned status, std::string json);

// The status and the text as body, no Content-Type.
[[nodiscard]] Response text_response(unsigned status, std::string text);

// Sets "X-Content-Type-Options" "nosniff" and a "Content-Security-Policy" that allows no content, no script, no
// plugin and no framing ("default-src 'none'; sandbox; frame-ancestors 'none'"), replacing earlier values.
[[nodiscard]] Response never_a_document(Response response);

// True when the request loads a document or a nested browsing context: a "Sec-Fetch-Dest" of "document", "iframe",
// "frame", "fencedframe", "object" or "embed" (letter case ignored, any of the header's values).
[[nodiscard]] bool loads_a_document(Request const& request);

} // namespace morvane::http
