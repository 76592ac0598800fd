// Runs the small shell program under the real engine against a local page and watches what
// the page reports back, what the plug-in's hook is asked, and how the process ends.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/shell/x11_close.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr const char* beacon_js =
    "function beacon(q){fetch('/beacon?'+q).catch(()=>{});}";

const std::string index_page = std::string(R"(<!DOCTYPE html><html><head><script>)") +
                               beacon_js + R"(
beacon('doc=main&init=' + (window.__smokeInit || 'missing') + '&navapi=' + typeof navigation);
</script></head><body>
<iframe src="/frame.html"></iframe>
<iframe src="plovix://localhost/index.html"></iframe>
<a id="blank" target="_blank" href="/refused-blank.html">new window</a>
<a id="same" href="/refused-link.html">same window</a>
<script>
setTimeout(() => fetch('plovix://localhost/index.html', {mode: 'no-cors'})
  .then(() => beacon('doc=scheme-fetch&result=reached'),
        () => beacon('doc=scheme-fetch&result=blocked')), 300);
function submit(method, action) {
  const form = document.createElement('form');
  form.method = method;
  form.action = action;
  form.innerHTML = '<input name="q" value="1">';
  document.body.appendChild(form);
  form.submit();
}
setTimeout(() => submit('get', '/refused-form-get.html'), 400);
setTimeout(() => submit('post', '/refused-form-post.html'), 500);
setTimeout(() => { location.href = '/redirect?to=/refused-redirect.html'; }, 600);
setTimeout(() => document.getElementById('same').click(), 900);
// The last refusal waits for the frame's chain to end (or gives up), so a slow machine does
// not leave the page before the frame got there.
let lastStep = false;
function finish() {
  if (lastStep) return;
  lastStep = true;
  location.href = '/refused.html';
  setTimeout(() => beacon('doc=still-here&path=' + encodeURIComponent(location.pathname)), 600);
}
addEventListener('message', (e) => { if (e.data === 'frame3') setTimeout(finish, 1200); });
setTimeout(finish, 10000);
</script></body></html>)";

const std::string frame_page = std::string("<!DOCTYPE html><html><head><script>") + beacon_js +
                               R"(
beacon('doc=frame&init=' + (window.__smokeInit || 'missing'));
setTimeout(() => { location.href = '/frame2.html'; }, 200);
</script></head><body>frame</body></html>)";

const std::string frame2_page = std::string("<!DOCTYPE html><html><head><script>") + beacon_js +
                                R"(beacon('doc=frame2');
setTimeout(() => { location.href = '/redirect?to=/frame3.html'; }, 100);
</script></head><body>2</body></html>)";

const std::string frame3_page = std::string("<!DOCTYPE html><html><head><script>") + beacon_js +
                                "beacon('doc=frame3');parent.postMessage('frame3', '*');"
                                "</script></head><body>3</body></html>";

// What the local server saw.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::map<std::string, std::string>> beacons;
  int refused_requests = 0;
  int refused_early_requests = 0;  // links, forms, redirects, target=_blank and window.open
  std::vector<std::string> refused_early_paths;
  std::optional<std::string> setup_cookie;  // Cookie header of the setup hook's navigation

  std::optional<std::map<std::string, std::string>> find(const std::string& doc) {
    for (const auto& b : beacons) {
      auto it = b.find("doc");
      if (it != b.end() && it->second == doc) return b;
    }
    return std::nullopt;
  }
  bool wait_for(const std::string& doc, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return find(doc).has_value(); });
  }
};

// Lines the child writes on its standard output.
struct ChildOutput {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

std::string dist_title() {
  std::ifstream in(SHELL_SMOKE_DIST_INDEX);
  std::stringstream text;
  text << in.rdbuf();
  std::smatch m;
  const std::string s = text.str();
  return std::regex_search(s, m, std::regex("<title>([^<]*)</title>")) ? m[1].str() : "";
}

TEST(ShellSmoke, LoadsScriptsGatesNavigationServesOwnSchemeAndExitsOnClose) {
  Record record;
  httplib::Server server;
  server.set_tcp_nodelay(true);
  auto page = [](const std::string& body) {
    return [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "text/html");
    };
  };
  server.Get("/index.html", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.get_param_value("from") == "setup") {
      std::lock_guard lock(record.mutex);
      record.setup_cookie = req.get_header_value("Cookie");
    }
    res.set_content(index_page, "text/html");
  });
  server.Get("/frame.html", page(frame_page));
  server.Get("/frame2.html", page(frame2_page));
  server.Get("/frame3.html", page(frame3_page));
  server.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.get_param_value("to"));
  });
  server.Get("/refused.html", [&](const httplib::Request&, httplib::Response& res) {
    {
      std::lock_guard lock(record.mutex);
      ++record.refused_requests;
    }
    res.set_content("<script>fetch('/beacon?doc=refused')</script>", "text/html");
  });
  // None of these may ever be requested: each is refused before its request is sent.
  const std::vector<std::string> refused_early = {
      "/refused-blank.html",     "/refused-open.html",      "/refused-link.html",
      "/refused-form-get.html",  "/refused-form-post.html", "/refused-redirect.html"};
  auto refused_early_handler = [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(record.mutex);
      ++record.refused_early_requests;
      record.refused_early_paths.push_back(req.method + " " + req.path);
    }
    res.set_content("no", "text/html");
  };
  for (const auto& path : refused_early) {
    server.Get(path, refused_early_handler);
    server.Post(path, refused_early_handler);
  }
  server.Get("/beacon", [&](const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> params(req.params.begin(), req.params.end());
    {
      std::lock_guard lock(record.mutex);
      record.beacons.push_back(params);
    }
    record.changed.notify_all();
    res.set_content("ok", "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // The child gets private data and cache folders.
  const auto home = std::filesystem::temp_directory_path() /
                    ("plovix-shell-smoke-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
        entry.starts_with("http_proxy=") || entry.starts_with("https_proxy=")) {
      continue;
    }
    env_text.push_back(entry);
  }
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("GDK_BACKEND=x11");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  ASSERT_EQ(pipe(out_pipe), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  std::string app = SHELL_SMOKE_APP;
  std::vector<char*> argv{app.data(), const_cast<char*>(base.c_str()), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, app.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);

  ChildOutput output;
  std::thread reading([&] {
    FILE* in = fdopen(out_pipe[0], "r");
    char line[4096];
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
      std::string text(line);
      while (!text.empty() && text.back() == '\n') text.pop_back();
      std::lock_guard lock(output.mutex);
      output.lines.push_back(text);
    }
    if (in != nullptr) fclose(in);
  });

  const bool finished = record.wait_for("local", 40s);
  // Let late hook calls and beacons arrive before judging.
  std::this_thread::sleep_for(500ms);

  EXPECT_TRUE(finished) << "the view never reached the own scheme's page";
  {
    std::lock_guard lock(record.mutex);
    ASSERT_TRUE(record.setup_cookie) << "the setup hook's navigation never arrived";
    EXPECT_NE(record.setup_cookie->find("smoke_session=s1"), std::string::npos)
        << "the cookie set just before the navigation was not sent with it";
    auto main_doc = record.find("main");
    ASSERT_TRUE(main_doc) << "the page did not load";
    EXPECT_EQ((*main_doc)["init"], "ran") << "page script did not run before the page's own";
    EXPECT_EQ((*main_doc)["navapi"], "undefined") << "the page sees the shell's Navigation API";
    auto frame_doc = record.find("frame");
    ASSERT_TRUE(frame_doc);
    EXPECT_EQ((*frame_doc)["init"], "ran") << "page script did not run in the frame";
    EXPECT_TRUE(record.find("frame2")) << "the frame's own navigation did not load in place";
    EXPECT_TRUE(record.find("frame3")) << "the frame's redirect did not load in place";
    auto fetched = record.find("scheme-fetch");
    ASSERT_TRUE(fetched);
    EXPECT_EQ((*fetched)["result"], "blocked") << "an http page reached the own scheme";
    auto still = record.find("still-here");
    ASSERT_TRUE(still) << "the refused navigation moved the view";
    EXPECT_EQ((*still)["path"], "/index.html");
    EXPECT_FALSE(record.find("refused")) << "the refused page was shown";
    EXPECT_FALSE(record.find("embedded")) << "an http page embedded the own scheme";
    if (auto local = record.find("local")) {
      EXPECT_EQ((*local)["title"], dist_title()) << "the own scheme did not serve /index.html";
    }
    // Link clicks, form submissions, redirects and new-window requests are judged before
    // anything is sent.
    EXPECT_EQ(record.refused_early_requests, 0)
        << ::testing::PrintToString(record.refused_early_paths);
    EXPECT_EQ(record.refused_requests, 0) << "a script navigation reached its refused address";
  }

  const auto lines = output.snapshot();
  struct Asked {
    std::string address;
    const char* what;
  };
  const Asked once[] = {
      {"/refused.html", "a script navigation"},
      {"/refused-link.html", "a link click"},
      {"/refused-blank.html", "target=_blank"},
      {"/refused-open.html", "window.open"},
      {"/refused-form-get.html?q=1", "a GET form"},
      {"/refused-form-post.html", "a POST form"},
      {"/refused-redirect.html", "a server redirect"},
  };
  for (const auto& asked : once) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hook " + base + asked.address), 1)
        << asked.what << " was not put to the hook once";
  }
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("frame"), std::string::npos) << "a frame navigation reached the hook";
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "setup with main"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "url plovix://localhost/"), lines.end());

  // The embedded icon became the window's icon.
  EXPECT_GT(window_icon_width("plovix-shell-smoke"), 0);

  // Closing the window ends the process with the loop's exit code.
  EXPECT_TRUE(close_window("plovix-shell-smoke"));
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 150 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(100ms);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "closing the window did not end the process";
  } else {
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  reading.join();
  for (const auto& line : output.snapshot()) {
    EXPECT_EQ(line.find("run_app returned"), std::string::npos) << line;
  }

  server.stop();
  serving.join();
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
}

}  // namespace
