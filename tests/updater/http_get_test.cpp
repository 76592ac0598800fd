// The updater's HTTPS request: an option that libcurl refuses fails the request before
// anything is sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/updater/http_get.h"

namespace plovix::updater {
namespace {

// A loopback listener that counts connections and closes each at once, so that a request
// that reaches it fails quickly in its TLS handshake.
class CountingListener {
 public:
  CountingListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(stop_, O_CLOEXEC) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        pollfd fds[] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) return;
        const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the close, which is what ends the client's wait.
        ++connections_;
        close(client);
      }
    });
  }
  ~CountingListener() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(fd_);
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/feed.json"; }
  int connections() const { return connections_.load(); }

 private:
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  unsigned short port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

HttpGet request_to(const std::string& url) {
  return HttpGet{
      .url = url,
      .accept = "application/json",
      .user_agent = "plovix-test",
      .max_declared_length = 1024,
      .on_body = [](long, std::string_view, std::optional<std::uint64_t>) -> Result<void> {
        return {};
      },
  };
}

class HttpGetOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
  }
  CountingListener listener;
};

TEST_F(HttpGetOptions, EveryRefusedOptionFailsTheRequestBeforeItConnects) {
  // The options a request sets, as the real library takes them; the listener proves that
  // such a request does connect.
  std::vector<CurlOption> seen;
  auto recorded = http_get(request_to(listener.url()), [&](CURL* h, const CurlOption& option) {
    seen.push_back(option);
    return set_curl_option(h, option);
  });
  ASSERT_FALSE(recorded) << "the listener speaks no TLS";
  ASSERT_EQ(listener.connections(), 1);
  std::vector<std::string> names;
  for (const auto& option : seen) {
    names.push_back(option.name);
    const curl_easyoption* known = curl_easy_option_by_id(option.id);
    ASSERT_NE(known, nullptr) << option.name;
    EXPECT_EQ(option.name, "CURLOPT_" + std::string(known->name)) << "the name errors give";
  }
  for (const char* needed : {"CURLOPT_PROTOCOLS_STR", "CURLOPT_REDIR_PROTOCOLS_STR",
                             "CURLOPT_SSL_VERIFYPEER", "CURLOPT_MAXFILESIZE_LARGE"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << needed;
  }

  // An older libcurl than the headers knows no CURLOPT_PROTOCOLS_STR: it answers
  // CURLE_UNKNOWN_OPTION, and the request would otherwise go out with every protocol allowed.
  for (const auto& refused : seen) {
    SCOPED_TRACE(refused.name);
    const int connections_before = listener.connections();
    auto result = http_get(request_to(listener.url()), [&](CURL* h, const CurlOption& option) {
      return option.id == refused.id ? CURLE_UNKNOWN_OPTION : set_curl_option(h, option);
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "libcurl refused " + std::string(refused.name) + ": " +
                                       curl_easy_strerror(CURLE_UNKNOWN_OPTION));
    EXPECT_EQ(listener.connections(), connections_before) << "nothing may be sent";
  }
}

TEST_F(HttpGetOptions, ProtocolListTheLibraryItselfRefusesIsNamedAsSuch) {
  // The library's own refusal of a list, on a request to an http address: the error names
  // the refused option, not what the transfer would have run into without it.
  const std::string plain = "http://127.0.0.1:" +
                            listener.url().substr(listener.url().rfind(':') + 1);
  auto result = http_get(request_to(plain), [](CURL* h, const CurlOption& option) {
    if (option.id != CURLOPT_PROTOCOLS_STR) return set_curl_option(h, option);
    return set_curl_option(h, CurlOption{option.id, option.name, "https,no-such-protocol"});
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "libcurl refused CURLOPT_PROTOCOLS_STR: " +
                                     std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
  EXPECT_EQ(listener.connections(), 0);
}

}  // namespace
}  // namespace plovix::updater
