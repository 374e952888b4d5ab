// A plain HTTP(S) client (Boost.Beast, OpenSSL): one request, the status and the body. TLS certificates and
// host names are verified; redirects are not followed; a request takes at most 30 s, or less when
// the context's deadline comes sooner; a body larger than kMaxAnswerBytes (eth/rpc.hpp) is refused
// while it is read. Only http:// and https:// URLs are accepted.
#pragma once

#include <string>
#include <string_view>

#include "base/bigint.hpp"
#include "base/bytes.hpp"
#include "base/result.hpp"
#include "base/text.hpp"
#include "eth/rpc/context.hpp"

namespace tallyvane::eth {

/// `url` with its scheme (the letters before "://") in lower case, the rest as it was: a scheme
/// is case-insensitive, so HTTP://host is http://host.
[[nodiscard]] inline std::string lowerScheme(std::string_view url) {
  const auto end = url.find("://");
  if (end == std::string_view::npos) return std::string(url);
  return asciiLower(url.substr(0, end)) + std::string(url.substr(end));
}

/// How messages name a node: "scheme://host:port" (the scheme's own port when the URL names none),
/// without the user name and password, the path, the query or the fragment, any of which can
/// carry an access key; an IPC path as it is. Control characters escaped.
[[nodiscard]] std::string shownEndpoint(std::string_view url);

/// Whether a node endpoint text without a scheme names a local IPC endpoint: it holds a "/" or
/// ends in ".ipc" (./geth.ipc, /run/node/ipc, node.ipc).
[[nodiscard]] inline bool isIpcPath(std::string_view text) {
  return text.find("://") == std::string_view::npos &&
         (text.find('/') != std::string_view::npos || text.ends_with(".ipc"));
}

/// The URL a node endpoint text stands for: one with a scheme as it is (the scheme in lower case),
/// an IPC path as it is, and anything else (host:port, a host name) as http://, as cast reads it.
[[nodiscard]] inline std::string endpointURL(std::string_view text) {
  if (text.find("://") != std::string_view::npos) return lowerScheme(text);
  if (text.empty() || isIpcPath(text)) return std::string(text);
  return "http://" + std::string(text);
}

struct HttpResponse {
  long status = 0;         ///< e.g. 200
  std::string statusText;  ///< e.g. "200 OK": the code and the reason phrase, every byte of it that is not
                           ///< printable ASCII escaped (\xHH)
  std::string body;
};

/// HTTP GET. Errors (no connection, bad URL, context ended) read `Get "<url>": <reason>`, the URL
/// as `shownEndpoint` gives it.
[[nodiscard]] Result<HttpResponse> httpGet(const std::string& url, const Context& ctx = Context());
/// HTTP POST with the given body and Content-Type. Errors read `Post "<url>": <reason>`, the URL
/// as `shownEndpoint` gives it.
[[nodiscard]] Result<HttpResponse> httpPost(const std::string& url, const std::string& body,
                                            const std::string& contentType = "application/json",
                                            const Context& ctx = Context());

}  // namespace tallyvane::eth
