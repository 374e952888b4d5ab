// A plain HTTP(S) client over libcurl: one request, the status and the body. TLS certificates and
// host names are verified; redirects are not followed; there is no time-out unless the context
// carries a deadline. Only http:// and https:// URLs are accepted.
#pragma once

#include <string>

#include "eth/common.hpp"
#include "eth/context.hpp"

namespace tallyvane::eth {

struct HttpResponse {
  long status = 0;         ///< e.g. 200
  std::string statusText;  ///< e.g. "200 OK" (code and reason phrase as the server sent them)
  std::string body;
};

/// HTTP GET. Errors (no connection, bad URL, context ended) read `Get "<url>": <reason>`.
[[nodiscard]] Result<HttpResponse> httpGet(const std::string& url, const Context& ctx = Context());
/// HTTP POST with the given body and Content-Type. Errors read `Post "<url>": <reason>`.
[[nodiscard]] Result<HttpResponse> httpPost(const std::string& url, const std::string& body,
                                            const std::string& contentType = "application/json",
                                            const Context& ctx = Context());

}  // namespace tallyvane::eth
