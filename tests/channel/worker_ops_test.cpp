// The real shell, driven from the task run time's workers while its main loop runs: every
// operation a worker may call, and the same lookups from the main thread. The program runs
// the tests on a worker from inside the setup hook and ends by restarting itself from that
// worker; the restarted process reports the tests' outcome as its exit status.
#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/assets/assets.h"
#include "platform/shell/shell.h"
#include "platform/tasks/tasks.h"

namespace plovix::shell {
namespace {

using namespace std::chrono_literals;

constexpr const char* first_page = "plovix://localhost/index.html";

// Set on the main thread before the tests start, read by them on a worker.
ApplicationHandle app_handle;
struct MainThreadSeen {
  std::optional<std::string> label;
  std::optional<std::string> address;
  bool unknown_label_absent = false;
} main_thread_seen;

// A loopback server that records each request's path and Cookie header, and lets a worker
// wait for a path to be asked for.
class TestServer {
 public:
  TestServer() {
    server_.Get("/landing", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(
          "<!DOCTYPE html><title>landing</title>"
          "<script>addEventListener('load', () => fetch('/loaded'));</script>",
          "text/html");
    });
    server_.Get(R"(/(loaded|evaluated))",
                [this](const httplib::Request& request, httplib::Response& response) {
                  record(request);
                  response.set_content("", "text/plain");
                });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The Cookie header of the first request for `path`, once it has come.
  std::optional<std::string> wait_for(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (!asked_.wait_for(lock, 60s, [&] { return seen_.count(path) != 0; })) return std::nullopt;
    return seen_[path];
  }

 private:
  void record(const httplib::Request& request) {
    {
      std::lock_guard lock(mutex_);
      seen_.emplace(request.path, request.get_header_value("Cookie"));
    }
    asked_.notify_all();
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable asked_;
  std::map<std::string, std::string> seen_;
};

TestServer* server = nullptr;

// The page runs in a web process ahead of the main thread, which learns of a new document from
// that process's messages, and the view has no address for a moment while a navigation moves
// the page to another web process: read until the main thread shows `expected`.
Result<url::ParsedUrl> address_once_shown(WebviewOps& view, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  auto address = view.read_url();
  while (!(address && address->href() == expected) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    address = view.read_url();
  }
  return address;
}

MainWindowHandle main_window() {
  auto window = app_handle->window_by_label("main");
  if (!window) ADD_FAILURE() << "no window main";
  return window.value_or(MainWindowHandle{});
}

TEST(FromAWorker, RunsOffTheMainThreadOnTheTaskRuntime) {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "plovix-task");
}

TEST(FromTheMainThread, LookupAndAddressReadAnswerAtOnce) {
  EXPECT_EQ(main_thread_seen.label, "main");
  EXPECT_EQ(main_thread_seen.address, first_page);
  EXPECT_TRUE(main_thread_seen.unknown_label_absent);
}

TEST(FromAWorker, WindowLookupAndContext) {
  auto window = app_handle->window_by_label("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label, "main");
  ASSERT_NE(window->webview, nullptr);
  EXPECT_EQ(&window->webview->app(), app_handle.get());
  EXPECT_FALSE(app_handle->window_by_label("other"));
  EXPECT_EQ(app_handle->context().identifier, "com.plovix.WorkerOps");
  EXPECT_EQ(app_handle->context().package_info.name, "WorkerOps");
}

TEST(FromAWorker, ReadsTheFirstAddress) {
  auto view = main_window().webview;
  ASSERT_TRUE(view);
  auto address = view->read_url();
  ASSERT_TRUE(address) << address.error().text;
  EXPECT_EQ(address->href(), first_page);
}

TEST(FromAWorker, StoresACookieAndNavigatesWithIt) {
  auto view = main_window().webview;
  ASSERT_TRUE(view);
  WebviewCookie cookie;
  cookie.name = "worker_cookie";
  cookie.value = "v1";
  cookie.domain = "127.0.0.1";
  auto stored = view->set_cookie(cookie);
  ASSERT_TRUE(stored) << stored.error().text;
  const std::string landing = server->base() + "/landing";
  ASSERT_TRUE(view->navigate(url::parse_url(landing).value()));
  EXPECT_EQ(server->wait_for("/landing"), "worker_cookie=v1");
  ASSERT_TRUE(server->wait_for("/loaded")) << "the page did not load";
  auto address = address_once_shown(*view, landing);
  ASSERT_TRUE(address) << address.error().text;
  EXPECT_EQ(address->href(), landing);
}

TEST(FromAWorker, EvaluatesInTheShownPage) {
  auto view = main_window().webview;
  ASSERT_TRUE(view);
  ASSERT_TRUE(view->evaluate_script("fetch('/evaluated');"));
  EXPECT_TRUE(server->wait_for("/evaluated")) << "the script did not run in the page";
}

TEST(FromAWorker, CookieErrorsComeBackToTheWorker) {
  auto view = main_window().webview;
  ASSERT_TRUE(view);
  // Host-only cookies need a page with a host; about:blank has none from the moment it is
  // asked for (the address changes at once), and the worker is told what the main thread found.
  ASSERT_TRUE(view->navigate(url::parse_url("about:blank").value()));
  WebviewCookie host_only;
  host_only.name = "c";
  host_only.value = "v";
  auto refused = view->set_cookie(host_only);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "a cookie without a domain needs a page with a host");
  WebviewCookie unnamed_cookie = host_only;
  unnamed_cookie.name.clear();
  unnamed_cookie.domain = "a.test";
  auto unnamed = view->set_cookie(unnamed_cookie);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().text, "a cookie needs a name");
}

TEST(FromAWorker, OpenerGivesGiosAnswerBack) {
  auto opened = app_handle->url_opener().open_url_with_system("x-plovix-nothing:1");
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().text.empty());
  EXPECT_EQ(opened.error().text.find('\n'), std::string::npos);
}

// Answers the dialog titled `title` with Return once it is shown; xdotool waits for it.
std::thread answer_dialog(const std::string& title) {
  return std::thread([title] {
    std::string command = "timeout 60 xdotool search --sync --name '^" + title +
                          "$' windowfocus --sync key Return";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "xdotool did not answer " << title;
  });
}

TEST(FromAWorker, DialogIsShownByTheMainLoopAndAnswered) {
  const std::string title = "plovix worker dialog";
  auto keys = answer_dialog(title);
  bool accepted = app_handle->dialogs().show_message_dialog_blocking(
      MessageDialogRequest{title, "From a worker", {"Yes", "No"}});
  keys.join();
  EXPECT_TRUE(accepted);
}

std::string marker_path() {
  // The same after the restart: exec keeps the process id.
  return std::string(g_get_tmp_dir()) + "/plovix-worker-ops-" + std::to_string(getpid());
}

// The tests on a worker, then the restart from that worker.
tasks::Task run_tests_then_restart() {
  const int status = RUN_ALL_TESTS();
  std::ofstream(marker_path()) << status;
  std::fflush(nullptr);
  app_handle->restart();
  co_return;
}

}  // namespace
}  // namespace plovix::shell

int main(int argc, char** argv) {
  using namespace plovix;
  const std::string marker = shell::marker_path();
  if (std::ifstream restarted{marker}) {
    int status = 1;
    restarted >> status;
    std::remove(marker.c_str());
    std::printf("restarted from a worker; the tests ended with status %d\n", status);
    return status;
  }
  testing::InitGoogleTest(&argc, argv);
  shell::TestServer test_server;
  shell::server = &test_server;

  config::WindowConfig window;
  window.label = "main";
  window.url = url::parse_url(shell::first_page).value();
  window.title = "plovix-worker-ops";
  config::ApplicationContext context;
  context.product_name = "WorkerOps";
  context.version = "0.0.1";
  context.identifier = "com.plovix.WorkerOps";
  context.windows = {std::move(window)};
  context.assets = assets::embedded_asset_table();
  context.package_info.name = "WorkerOps";

  auto builder = shell::create_app_builder();
  shell::set_setup_hook(builder, [](shell::AppOps& app) -> Result<void> {
    auto& seen = shell::main_thread_seen;
    if (auto window = app.window_by_label("main")) {
      seen.label = window->label;
      if (auto address = window->webview->read_url()) seen.address = std::string(address->href());
    }
    seen.unknown_label_absent = !app.window_by_label("other").has_value();
    shell::app_handle = shell::clone_app_handle(app);
    tasks::spawn_detached_task(shell::run_tests_then_restart());
    return {};
  });
  auto ran = shell::run_app(std::move(builder), std::move(context));
  std::fprintf(stderr, "the shell did not start: %s\n", ran.error().text.c_str());
  return 1;
}
