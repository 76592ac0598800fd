#include "platform/updater/http_get.h"

#include <memory>
#include <mutex>
#include <string>

#include <curl/curl.h>

namespace plovix::updater {

namespace {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  const HttpGet* request = nullptr;
  CURL* handle = nullptr;
  std::optional<Error> body_error;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> declared;
  if (length >= 0) declared = static_cast<std::uint64_t>(length);
  auto taken = transfer.request->on_body(status, std::string_view(data, bytes), declared);
  if (!taken) {
    transfer.body_error = std::move(taken.error());
    return 0;  // a short count ends the transfer
  }
  return bytes;
}

}  // namespace

Result<long> http_get(const HttpGet& request) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return make_error("cannot start an HTTPS request");
  std::unique_ptr<curl_slist, SlistDeleter> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()));

  Transfer transfer{&request, handle.get(), std::nullopt};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  if (request.max_declared_length) {
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(*request.max_declared_length));
  }

  const CURLcode code = curl_easy_perform(h);
  if (transfer.body_error) return tl::unexpected(std::move(*transfer.body_error));
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The first address was checked before: this is a redirect elsewhere than https.
    return make_error("redirected to an address that is not https");
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return make_error("more than 5 redirects");
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return make_error("the answer is longer than " + std::to_string(*request.max_declared_length) +
                      " bytes");
  }
  if (code != CURLE_OK) {
    return make_error(error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

}  // namespace plovix::updater
