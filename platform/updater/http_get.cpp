/*
 * Runs one HTTPS GET through libcurl's easy interface. http_get starts libcurl once per process,
 * builds the transfer's whole option list and sets each through `set_option`, sending nothing if
 * one is refused. During curl_easy_perform, on_write hands each body piece, with the current
 * status and declared length, to the request's on_body through the Transfer given as write data;
 * an Error there is kept in Transfer and stops the transfer. Afterwards that kept Error takes
 * precedence over libcurl's code, and a few codes get messages of their own.
 */
#include "platform/updater/http_get.h"

#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <curl/curl.h>

namespace plovix::updater {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Lives on http_get's stack for the whole transfer; on_write reaches it through CURLOPT_WRITEDATA.
struct Transfer {
  const HttpGet* request = nullptr;
  CURL* handle = nullptr;
  std::optional<Error> body_error;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  long status = 0;
  // The status is read for each piece, so on_body can ignore pieces of an answer it does not want.
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> declared;
  // libcurl reports -1 when the length is unknown; that becomes an empty optional.
  if (length >= 0) declared = static_cast<std::uint64_t>(length);
  auto taken = transfer.request->on_body(status, std::string_view(data, bytes), declared);
  if (!taken) {
    transfer.body_error = std::move(taken.error());
    // libcurl then ends the transfer with a write error, which http_get replaces with the kept
    // Error.
    return 0;  // a short count ends the transfer
  }
  return bytes;
}

// A transfer missing one of its options (the https-only lists above all) must not run.
Result<void> set_options(CURL* handle, const std::vector<CurlOption>& options,
                         const SetCurlOption& set_option) {
  // Options are set in list order; the first refused one stops the loop and becomes the error.
  for (const auto& option : options) {
    if (const CURLcode code = set_option(handle, option); code != CURLE_OK) {
      return make_error("libcurl refused " + std::string(option.name) + ": " +
                        curl_easy_strerror(code));
    }
  }
  return {};
}

}  // namespace

CURLcode set_curl_option(CURL* handle, const CurlOption& option) {
  // The parentheses call the function itself: the option is not a constant here, so the
  // compile-time type check of the macro has nothing to check.
  return std::visit(
      [&](auto value) {
        // CurlOffset is unwrapped so that a curl_off_t reaches the variadic call; long, pointer
        // and callback values are passed as they are.
        if constexpr (std::is_same_v<decltype(value), CurlOffset>) {
          return (curl_easy_setopt)(handle, option.id, value.value);
        } else {
          return (curl_easy_setopt)(handle, option.id, value);
        }
      },
      option.value);
}

Result<long> http_get(const HttpGet& request, const SetCurlOption& set_option) {
  // A function-local static, so curl_global_init runs once, at the first call; a failure is kept
  // and every later call fails too.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) {
    return make_error("cannot start libcurl: " + std::string(curl_easy_strerror(global_init)));
  }

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return make_error("cannot start an HTTPS request");
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));
  if (!headers) return make_error("cannot start an HTTPS request");

  Transfer transfer{&request, handle.get(), std::nullopt};
  // libcurl writes its detailed message here on failure; starting all zero lets an empty first
  // byte mean none was written.
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  std::vector<CurlOption> options = {
      {CURLOPT_URL, "CURLOPT_URL", request.url.c_str()},
      {CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L},
      {CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", "https"},
      {CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR", "https"},
      {CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 1L},
      {CURLOPT_MAXREDIRS, "CURLOPT_MAXREDIRS", 5L},
      {CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L},
      {CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L},
      {CURLOPT_CONNECTTIMEOUT, "CURLOPT_CONNECTTIMEOUT", 30L},
      {CURLOPT_LOW_SPEED_LIMIT, "CURLOPT_LOW_SPEED_LIMIT", 1L},
      {CURLOPT_LOW_SPEED_TIME, "CURLOPT_LOW_SPEED_TIME", 30L},
      {CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L},
      {CURLOPT_USERAGENT, "CURLOPT_USERAGENT", request.user_agent.c_str()},
      {CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headers.get()},
      {CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", error_text},
      {CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", on_write},
      {CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &transfer},
  };
  // Without a maximum no size limit is set. download.cpp passes the announced package size here.
  if (request.max_declared_length) {
    options.push_back({CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE",
                       CurlOffset{static_cast<curl_off_t>(*request.max_declared_length)}});
  }
  if (auto set = set_options(h, options, set_option); !set) return tl::unexpected(set.error());

  const CURLcode code = curl_easy_perform(h);
  // Checked first: after on_write returns 0, libcurl's own code names only a write error and would
  // hide the reason.
  if (transfer.body_error) return tl::unexpected(std::move(*transfer.body_error));
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The first address was checked before: this is a redirect elsewhere than https.
    return make_error("redirected to an address that is not https");
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return make_error("more than 5 redirects");
  if (code == CURLE_FILESIZE_EXCEEDED) {
    // This code comes from the CURLOPT_MAXFILESIZE_LARGE limit, set above only when
    // max_declared_length has a value.
    return make_error("the answer is longer than " + std::to_string(*request.max_declared_length) +
                      " bytes");
  }
  if (code != CURLE_OK) {
    // libcurl's detailed text is preferred; the generic text of the code is the fallback.
    return make_error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  }
  long status = 0;
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
    return make_error("libcurl gave no status of the answer");
  }
  // The status of the final answer after redirects, which may be any code; callers decide what
  // they accept.
  return status;
}

}  // namespace plovix::updater
