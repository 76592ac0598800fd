// A local HTTPS update feed with fault endpoints, for the updater's integration cases.
//
//   feed_server CERT KEY ADDRESS PORT ROOT
// Prints "ready" once listening. Every request is appended to ROOT/requests.log as
// "PATH<TAB>ACCEPT<TAB>USER-AGENT". Routes:
//   /files/NAME          ROOT/NAME with its length (also at /downloads/updates/NAME, the
//                        configured feed's place)
//   /chunked/NAME        ROOT/NAME without a length (chunked)
//   /status/CODE         an empty answer with that status
//   /stall               never answers
//   /redirect-http/NAME  302 to the http address of /files/NAME
//   /half/NAME           the first half of ROOT/NAME (length announced whole), then creates
//                        ROOT/halfway and sends nothing more
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_file(const std::string& path, bool& found) {
  std::ifstream in(path, std::ios::binary);
  found = static_cast<bool>(in);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The client's timeouts end these connections; the process is ended by its PID.
[[noreturn]] void stall() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: feed_server CERT KEY ADDRESS PORT ROOT\n");
    return 2;
  }
  const std::string root = argv[5];
  httplib::SSLServer server(argv[1], argv[2]);
  if (!server.is_valid()) {
    std::fprintf(stderr, "feed_server: cannot load the certificate\n");
    return 1;
  }
  server.set_tcp_nodelay(true);
  std::mutex log_mutex;
  std::ofstream requests(root + "/requests.log", std::ios::app);
  server.set_logger([&](const httplib::Request& request, const httplib::Response&) {
    std::lock_guard lock(log_mutex);
    requests << request.path << '\t' << request.get_header_value("Accept") << '\t'
             << request.get_header_value("User-Agent") << std::endl;
  });
  // The logger runs after the handler; a stalled handler never gets there, so log first too.
  server.set_pre_routing_handler([&](const httplib::Request& request, httplib::Response&) {
    if (request.path == "/stall" || request.path.starts_with("/half/")) {
      std::lock_guard lock(log_mutex);
      requests << request.path << '\t' << request.get_header_value("Accept") << '\t'
               << request.get_header_value("User-Agent") << std::endl;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server.Get(R"(/(?:files|downloads/updates)/([^/]+))", [&](const httplib::Request& request, httplib::Response& response) {
    bool found = false;
    auto body = read_file(root + "/" + request.matches[1].str(), found);
    if (!found) {
      response.status = 404;
      return;
    }
    response.set_content(std::move(body), "application/octet-stream");
  });
  server.Get(R"(/chunked/([^/]+))", [&](const httplib::Request& request, httplib::Response& response) {
    bool found = false;
    auto body = std::make_shared<std::string>(read_file(root + "/" + request.matches[1].str(), found));
    response.set_chunked_content_provider(
        "application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          const std::size_t piece = std::min<std::size_t>(16384, body->size() - offset);
          return sink.write(body->data() + offset, piece);
        });
  });
  server.Get(R"(/status/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1].str());
  });
  server.Get("/stall", [](const httplib::Request&, httplib::Response&) { stall(); });
  server.Get(R"(/redirect-http/([^/]+))", [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect("http://" + request.get_header_value("Host") + "/files/" +
                          request.matches[1].str());
  });
  server.Get(R"(/half/([^/]+))", [&](const httplib::Request& request, httplib::Response& response) {
    bool found = false;
    auto body = std::make_shared<std::string>(read_file(root + "/" + request.matches[1].str(), found));
    const std::size_t half = body->size() / 2;
    response.set_content_provider(
        body->size(), "application/octet-stream",
        [body, half, root](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset < half) return sink.write(body->data() + offset, half - offset);
          std::ofstream(root + "/halfway").put('1');
          stall();
        });
  });

  if (!server.bind_to_port(argv[3], std::stoi(argv[4]))) {
    std::fprintf(stderr, "feed_server: cannot listen on %s:%s\n", argv[3], argv[4]);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  server.listen_after_bind();
  return 0;
}
