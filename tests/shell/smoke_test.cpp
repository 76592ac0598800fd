// Runs the small shell program under the real engine against a local page and watches what
// the page reports back, what the plug-in's hook is asked, and how the process ends.
//
// Every step waits for the one before it: the page runs its navigations only once its frames
// have reported their last document, and each of them only when the test lets it go, which it
// does once the hook has been asked about the previous one. Navigations started close together
// replace each other before the engine asks about them, and a main-frame load stops the loads
// of every frame, so steps paced by time would race on a busy machine.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
#include <utility>
#include <vector>

#include "tests/shell/x11_close.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Failure bounds only: every wait ends as soon as what it waits for has happened. Beside a
// loaded machine's other work the program's start-up alone has taken close to a minute.
constexpr auto start_patience = 180s;
constexpr auto step_patience = 60s;

constexpr const char* beacon_js =
    "function beacon(q){return fetch('/beacon?'+q,{cache:'no-store'}).catch(()=>{});}";

// The document the setup hook navigates to.
const std::string index_page = std::string(R"(<!DOCTYPE html><html><head><script>)") +
                               beacon_js + R"(
const reports = [
  beacon('doc=main&init=' + (window.__smokeInit || 'missing') + '&navapi=' + typeof navigation)];
</script></head><body>
<iframe src="/frame.html"></iframe>
<iframe id="own" src="plovix://localhost/index.html"></iframe>
<a id="blank" target="_blank" href="/refused-blank.html">new window</a>
<a id="same" href="/refused-link.html">same window</a>
<script>
reports.push(fetch('plovix://localhost/index.html', {mode: 'no-cors'})
  .then(() => 'reached', () => 'blocked')
  .then((result) => beacon('doc=scheme-fetch&result=' + result)));
const frameChainEnded = new Promise((resolve) =>
  addEventListener('message', (e) => { if (e.data === 'frame3') resolve(); }));
// A frame that shows the own scheme's page says so at its start (see the test program's
// script), before this document's load event. A message posted to this window after that
// event is delivered after the frame's, so by then the count is final.
let embedded = 0;
addEventListener('message', (e) => { if (e.data === 'embedded') ++embedded; });
const loaded = new Promise((resolve) => addEventListener('load', resolve))
  .then(() => new Promise((resolve) => {
    addEventListener('message', (e) => {
      if (e.source === window && e.data === 'counted') resolve();
    });
    postMessage('counted', '*');
  }))
  .then(() => beacon('doc=own-frame&embedded=' + embedded));
function submit(method, action) {
  const form = document.createElement('form');
  form.method = method;
  form.action = action;
  form.innerHTML = '<input name="q" value="1">';
  document.body.appendChild(form);
  form.submit();
}
const steps = {
  'form-get': () => submit('get', '/refused-form-get.html'),
  'form-post': () => submit('post', '/refused-form-post.html'),
  'redirect': () => { location.href = '/redirect?to=/refused-redirect.html'; },
  'link': () => document.getElementById('same').click(),
  'leave': () => { location.href = '/refused.html'; },
  'still-here': () => beacon('doc=still-here&path=' + encodeURIComponent(location.pathname)),
};
// The server answers /step?n=N with the name of step N once the test lets it go, and with
// an empty name when there are no more. A main-frame load cancels the document's fetches, and
// those it starts until the load ends, even one refused at its redirect; the test then calls
// poke() once the load is over, and the page asks again.
let pokes = 0;
let onPoke = () => {};
function poke() {
  ++pokes;
  onPoke();
}
function poked(seen) {
  return new Promise((resolve) => {
    onPoke = () => { if (pokes > seen) resolve(); };
    onPoke();
  });
}
async function ask(n) {
  for (;;) {
    const seen = pokes;
    try {
      const answer = await fetch('/step?n=' + n, {cache: 'no-store'});
      if (answer.ok) return await answer.text();
    } catch (e) {
      await poked(seen);
    }
  }
}
Promise.all([...reports, frameChainEnded, loaded]).then(async () => {
  for (let n = 0; ; ++n) {
    const name = await ask(n);
    if (!(name in steps)) return;
    steps[name]();
  }
});
</script></body></html>)";

// The frame walks frame -> frame2 -> /redirect -> frame3, each step after its beacon arrived.
const std::string frame_page = std::string("<!DOCTYPE html><html><head><script>") + beacon_js +
                               R"(
beacon('doc=frame&init=' + (window.__smokeInit || 'missing'))
  .then(() => { location.href = '/frame2.html'; });
</script></head><body>frame</body></html>)";

const std::string frame2_page = std::string("<!DOCTYPE html><html><head><script>") + beacon_js +
                                R"(
beacon('doc=frame2').then(() => { location.href = '/redirect?to=/frame3.html'; });
</script></head><body>2</body></html>)";

const std::string frame3_page = std::string("<!DOCTYPE html><html><head><script>") + beacon_js +
                                R"(
beacon('doc=frame3').then(() => parent.postMessage('frame3', '*'));
</script></head><body>3</body></html>)";

// What the local server saw, and the steps the test let go.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::map<std::string, std::string>> beacons;
  int refused_requests = 0;
  int refused_early_requests = 0;  // links, forms, redirects, target=_blank and window.open
  std::vector<std::string> refused_early_paths;
  std::optional<std::string> setup_cookie;  // Cookie header of the setup hook's navigation
  std::vector<std::string> steps;           // released to the page, in order
  int asked_steps = 0;                      // highest step number asked for, plus one
  bool ended = false;                       // no more steps: waiting handlers answer at once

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
  bool wait_asked(int count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return asked_steps >= count; });
  }
  void release(std::string step) {
    {
      std::lock_guard lock(mutex);
      steps.push_back(std::move(step));
    }
    changed.notify_all();
  }
  void end() {
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  // Step n's name, once released; nullopt when the page should ask again.
  std::optional<std::string> step(std::size_t n) {
    std::unique_lock lock(mutex);
    asked_steps = std::max(asked_steps, static_cast<int>(n) + 1);
    changed.notify_all();
    changed.wait_for(lock, step_patience, [&] { return ended || n < steps.size(); });
    if (n < steps.size()) return steps[n];
    if (ended) return "";
    return std::nullopt;
  }
};

// When things happened, for the report of a failed run.
struct Timeline {
  const Clock::time_point began = Clock::now();
  std::mutex mutex;
  std::vector<std::string> events;
  void note(const std::string& what) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();
    std::lock_guard lock(mutex);
    events.push_back(std::to_string(ms) + " ms " + what);
  }
  std::string text() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& e : events) all += e + "\n";
    return all;
  }
};

// Lines the child writes on its standard output.
struct ChildOutput {
  explicit ChildOutput(Timeline& t) : timeline(t) {}
  Timeline& timeline;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  void add(std::string line) {
    timeline.note("child: " + line);
    {
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    }
    changed.notify_all();
  }
  bool wait_for(const std::string& line, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] {
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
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

// Waits for the child to end; false when it still runs after the timeout.
bool wait_exit(pid_t child, int& status, std::chrono::seconds timeout) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) return waitpid(child, &status, 0) == child;
  pollfd ready{pidfd, POLLIN, 0};
  const auto deadline = Clock::now() + timeout;
  int polled = 0;
  do {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    polled = poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count())));
  } while (polled < 0 && errno == EINTR);
  close(pidfd);
  return polled > 0 && waitpid(child, &status, 0) == child;
}

// The local server with the page's routes and the shell program started against it, its
// standard output read line by line. Torn down in order from wherever the test stopped: the
// child killed if it still runs, every line read, the server stopped.
class ShellSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
    add_routes();
    const int port = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    base_ = "http://127.0.0.1:" + std::to_string(port);
    start_child();
  }

  void TearDown() override {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      int status = 0;
      waitpid(child_, &status, 0);
      child_ = 0;
    }
    end_run();
    if (output_fd_ >= 0) close(output_fd_);
    if (HasFailure()) std::printf("What happened:\n%s", timeline_.text().c_str());
    std::error_code ignored;
    if (!home_.empty()) std::filesystem::remove_all(home_, ignored);
  }

  // Once the child has ended: closes its input, reads its last line, stops the server. The
  // output pipe closes when the child and the engine's processes are gone, so every request
  // the child sent has been served by then.
  void end_run() {
    record_.end();  // a step request still waiting would hold up the server's stop
    if (commands_ >= 0) {
      close(commands_);
      commands_ = -1;
    }
    if (reading_.joinable()) reading_.join();
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }

  bool command(const std::string& line) {
    const std::string text = line + "\n";
    return write(commands_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  bool hooked(const std::string& path, const char* what) {
    const bool asked = output_.wait_for("hook " + base_ + path, step_patience);
    if (!asked) ADD_FAILURE() << what << " never reached the hook";
    return asked;
  }

  bool page_step(const char* name, const std::string& path, const char* what) {
    record_.release(name);
    return hooked(path, what);
  }

  bool native_step(const std::string& script, const std::string& path, const char* what) {
    return command("eval " + script) && hooked(path, what);
  }

  // Closing the window ends the process with the loop's exit code.
  void close_and_expect_exit() {
    EXPECT_TRUE(close_window("plovix-shell-smoke"));
    int status = 0;
    if (!wait_exit(child_, status, step_patience)) {
      kill(child_, SIGKILL);
      waitpid(child_, &status, 0);
      ADD_FAILURE() << "closing the window did not end the process";
    } else {
      EXPECT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    child_ = 0;
  }

  Timeline timeline_;
  Record record_;
  ChildOutput output_{timeline_};
  std::string base_;

 private:
  void add_routes() {
    server_.set_tcp_nodelay(true);
    server_.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      timeline_.note("server: " + req.method + " " + req.target + " " +
                     std::to_string(res.status));
    });
    auto page = [](const std::string& body) {
      return [body](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "text/html");
      };
    };
    server_.Get("/index.html", [this](const httplib::Request& req, httplib::Response& res) {
      // The window's own first load is replaced at once by the setup hook's navigation.
      if (req.get_param_value("from") != "setup") {
        res.set_content("<!DOCTYPE html><title>first</title>", "text/html");
        return;
      }
      {
        std::lock_guard lock(record_.mutex);
        record_.setup_cookie = req.get_header_value("Cookie");
      }
      res.set_content(index_page, "text/html");
    });
    server_.Get("/frame.html", page(frame_page));
    server_.Get("/frame2.html", page(frame2_page));
    server_.Get("/frame3.html", page(frame3_page));
    server_.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect(req.get_param_value("to"));
    });
    server_.Get("/step", [this](const httplib::Request& req, httplib::Response& res) {
      const auto n = std::strtoul(req.get_param_value("n").c_str(), nullptr, 10);
      if (auto name = record_.step(n)) {
        res.set_content(*name, "text/plain");
      } else {
        res.status = 503;
      }
      res.set_header("Cache-Control", "no-store");
    });
    server_.Get("/refused.html", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard lock(record_.mutex);
        ++record_.refused_requests;
      }
      res.set_content("<script>fetch('/beacon?doc=refused')</script>", "text/html");
    });
    // None of these may ever be requested: each is refused before its request is sent.
    const std::vector<std::string> refused_early = {
        "/refused-blank.html",     "/refused-open.html",      "/refused-link.html",
        "/refused-form-get.html",  "/refused-form-post.html", "/refused-redirect.html"};
    auto refused_early_handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(record_.mutex);
        ++record_.refused_early_requests;
        record_.refused_early_paths.push_back(req.method + " " + req.path);
      }
      res.set_content("no", "text/html");
    };
    for (const auto& path : refused_early) {
      server_.Get(path, refused_early_handler);
      server_.Post(path, refused_early_handler);
    }
    server_.Get("/beacon", [this](const httplib::Request& req, httplib::Response& res) {
      std::map<std::string, std::string> params(req.params.begin(), req.params.end());
      {
        std::lock_guard lock(record_.mutex);
        record_.beacons.push_back(params);
      }
      record_.changed.notify_all();
      res.set_content("ok", "text/plain");
    });
  }

  // The child gets private data and cache folders, and no proxy.
  std::vector<std::string> child_environment() {
    home_ = std::filesystem::temp_directory_path() /
            ("plovix-shell-smoke-" + std::to_string(getpid()));
    std::filesystem::create_directories(home_);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
          entry.starts_with("http_proxy=") || entry.starts_with("https_proxy=")) {
        continue;
      }
      env_text.push_back(entry);
    }
    env_text.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
    env_text.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
    env_text.push_back("GDK_BACKEND=x11");
    return env_text;
  }

  void start_child() {
    std::vector<std::string> env_text = child_environment();
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out_pipe[2];
    ASSERT_EQ(pipe2(out_pipe, O_CLOEXEC), 0);
    output_fd_ = out_pipe[0];
    int in_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) {
      close(out_pipe[1]);
      FAIL() << "no pipe for the child's input";
    }
    commands_ = in_pipe[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    std::string app = SHELL_SMOKE_APP;
    std::vector<char*> argv{app.data(), base_.data(), nullptr};
    const int spawned = posix_spawn(&child_, app.c_str(), &actions, nullptr, argv.data(),
                                    envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(in_pipe[0]);
    if (spawned != 0) child_ = 0;
    ASSERT_EQ(spawned, 0);

    timeline_.note("started the program");
    const int output_fd = std::exchange(output_fd_, -1);
    reading_ = std::thread([this, output_fd] {
      FILE* in = fdopen(output_fd, "r");
      char line[4096];
      while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        std::string text(line);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        output_.add(std::move(text));
      }
      if (in != nullptr) fclose(in);
    });
  }

  httplib::Server server_;
  std::thread serving_;
  std::filesystem::path home_;
  pid_t child_ = 0;
  int commands_ = -1;   // the child's standard input
  int output_fd_ = -1;  // the child's standard output, until the reader takes it
  std::thread reading_;
};

TEST_F(ShellSmoke, LoadsScriptsGatesNavigationServesOwnSchemeAndExitsOnClose) {
  // The run, one event after another; the first that does not come ends it.
  [&] {
    if (!record_.wait_asked(1, start_patience)) {
      ADD_FAILURE() << "the page never got ready for its steps";
      return;
    }
    // Native scripts count as user gestures.
    if (!native_step("document.getElementById('blank').click();", "/refused-blank.html",
                     "target=_blank")) {
      return;
    }
    if (!native_step("window.open('/refused-open.html');", "/refused-open.html",
                     "window.open")) {
      return;
    }
    if (!page_step("form-get", "/refused-form-get.html?q=1", "a GET form")) return;
    if (!page_step("form-post", "/refused-form-post.html", "a POST form")) return;
    if (!page_step("redirect", "/refused-redirect.html", "a server redirect")) return;
    // The refusal has ended the load the redirect began: the page may ask for its next step.
    if (!command("eval poke();")) return;
    if (!page_step("link", "/refused-link.html", "a link click")) return;
    if (!page_step("leave", "/refused.html", "a script navigation")) return;
    record_.release("still-here");
    if (!record_.wait_for("still-here", step_patience)) {
      ADD_FAILURE() << "the page did not report after the refused navigation";
      return;
    }
    record_.end();
    // A worker takes the view to the own scheme, whose page reports back.
    command("navigate plovix://localhost/");
    EXPECT_TRUE(record_.wait_for("local", step_patience))
        << "the view never reached the own scheme's page";
    EXPECT_TRUE(output_.wait_for("url plovix://localhost/", step_patience))
        << "the worker did not read back the address it loaded";
  }();
  record_.end();

  // The embedded icon became the window's icon.
  EXPECT_GT(window_icon_width("plovix-shell-smoke"), 0);

  close_and_expect_exit();
  end_run();

  // Judged after the child has ended: nothing it did can still arrive.
  {
    std::lock_guard lock(record_.mutex);
    ASSERT_TRUE(record_.setup_cookie) << "the setup hook's navigation never arrived";
    EXPECT_NE(record_.setup_cookie->find("smoke_session=s1"), std::string::npos)
        << "the cookie set just before the navigation was not sent with it";
    auto main_doc = record_.find("main");
    ASSERT_TRUE(main_doc) << "the page did not load";
    EXPECT_EQ((*main_doc)["init"], "ran") << "page script did not run before the page's own";
    EXPECT_EQ((*main_doc)["navapi"], "undefined") << "the page sees the shell's Navigation API";
    auto frame_doc = record_.find("frame");
    ASSERT_TRUE(frame_doc);
    EXPECT_EQ((*frame_doc)["init"], "ran") << "page script did not run in the frame";
    EXPECT_TRUE(record_.find("frame2")) << "the frame's own navigation did not load in place";
    EXPECT_TRUE(record_.find("frame3")) << "the frame's redirect did not load in place";
    auto fetched = record_.find("scheme-fetch");
    ASSERT_TRUE(fetched);
    EXPECT_EQ((*fetched)["result"], "blocked") << "an http page reached the own scheme";
    auto own_frame = record_.find("own-frame");
    ASSERT_TRUE(own_frame);
    EXPECT_EQ((*own_frame)["embedded"], "0") << "an http page embedded the own scheme";
    auto still = record_.find("still-here");
    ASSERT_TRUE(still) << "the refused navigation moved the view";
    EXPECT_EQ((*still)["path"], "/index.html");
    EXPECT_FALSE(record_.find("refused")) << "the refused page was shown";
    if (auto local = record_.find("local")) {
      EXPECT_EQ((*local)["title"], dist_title()) << "the own scheme did not serve /index.html";
    }
    // Link clicks, form submissions, redirects and new-window requests are judged before
    // anything is sent.
    EXPECT_EQ(record_.refused_early_requests, 0)
        << ::testing::PrintToString(record_.refused_early_paths);
    EXPECT_EQ(record_.refused_requests, 0) << "a script navigation reached its refused address";
  }

  const auto lines = output_.snapshot();
  const char* once[] = {
      "/refused.html",           "/refused-link.html",      "/refused-blank.html",
      "/refused-open.html",      "/refused-form-get.html?q=1", "/refused-form-post.html",
      "/refused-redirect.html",
  };
  for (const auto* address : once) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "hook " + base_ + address), 1)
        << address << " was not put to the hook once";
  }
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("frame"), std::string::npos) << "a frame navigation reached the hook";
    EXPECT_EQ(line.find("error"), std::string::npos) << line;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "setup with main"), lines.end());
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("run_app returned"), std::string::npos) << line;
  }
}

}  // namespace
