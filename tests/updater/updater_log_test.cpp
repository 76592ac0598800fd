// The updater log, written by separate processes as the program does: each test gets its own
// temporary directory through TMPDIR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string writer_path = PLOVIX_LOG_WRITER;

struct Run {
  pid_t pid;
  int stderr_fd;  // read end
};

// Starts the writer with TMPDIR=dir; its standard error goes to `stderr_fd` (or is closed).
pid_t start_writer(const fs::path& dir, std::vector<std::string> args, int stderr_fd) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", dir.c_str(), 1);
    if (stderr_fd >= 0) {
      dup2(stderr_fd, 2);
    } else {
      close(2);
    }
    std::vector<char*> argv{writer_path.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(writer_path.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_all_fd(int fd) {
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the writer to its end; returns what it wrote to standard error.
std::string run_writer(const fs::path& dir, std::vector<std::string> args) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = start_writer(dir, std::move(args), pipe_fds[1]);
  close(pipe_fds[1]);
  const std::string err = read_all_fd(pipe_fds[0]);
  close(pipe_fds[0]);
  EXPECT_EQ(wait_for(pid), 0);
  return err;
}

class UpdaterLog : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/plovix-log-test-XXXXXX";
    dir = mkdtemp(pattern);
    log = dir / "plovix-updater.log";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  fs::path log;
};

TEST_F(UpdaterLog, FirstLineCreatesTheFileAndLaterRunsAppend) {
  ASSERT_FALSE(fs::exists(log));
  EXPECT_EQ(run_writer(dir, {"--text", "up to date (1.1.5)"}), "plovix-updater: up to date (1.1.5)\n");
  EXPECT_EQ(read_file(log), "up to date (1.1.5)\n");
  run_writer(dir, {"--text", "update 1.1.5 -> 1.2.0"});
  EXPECT_EQ(read_file(log), "up to date (1.1.5)\nupdate 1.1.5 -> 1.2.0\n");
}

TEST_F(UpdaterLog, MessageWithLineBreaksIsWrittenUnchanged) {
  const std::string message = "check failed: first\nsecond\r\nthird";
  EXPECT_EQ(run_writer(dir, {"--text", message}), "plovix-updater: " + message + "\n");
  EXPECT_EQ(read_file(log), message + "\n");
}

TEST_F(UpdaterLog, UnopenableFileStillGivesTheStandardErrorLine) {
  fs::create_directory(log);  // root may open any file: a directory cannot be opened to write
  EXPECT_EQ(run_writer(dir, {"log", "3"}),
            "plovix-updater: log line 0\nplovix-updater: log line 1\nplovix-updater: log line 2\n");
  EXPECT_TRUE(fs::is_directory(log));
}

TEST_F(UpdaterLog, WithoutStandardErrorTheFileGetsEveryLine) {
  EXPECT_EQ(wait_for(start_writer(dir, {"quiet", "2"}, -1)), 0);
  EXPECT_EQ(read_file(log), "quiet line 0\nquiet line 1\n");
}

TEST_F(UpdaterLog, TwoProcessesAppendingAtOnceLoseAndInterleaveNoLine) {
  constexpr int count = 10'000;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t a = start_writer(dir, {"first", std::to_string(count)}, pipe_fds[1]);
  const pid_t b = start_writer(dir, {"second", std::to_string(count)}, pipe_fds[1]);
  close(pipe_fds[1]);
  const std::string err = read_all_fd(pipe_fds[0]);
  close(pipe_fds[0]);
  ASSERT_EQ(wait_for(a), 0);
  ASSERT_EQ(wait_for(b), 0);

  // Each writer's lines appear once each, whole, and in its own order.
  auto check = [&](const std::string& text, const std::string& prefix) {
    std::map<std::string, int> next{{"first", 0}, {"second", 0}};
    std::istringstream lines(text);
    std::string line;
    int total = 0;
    while (std::getline(lines, line)) {
      ++total;
      ASSERT_TRUE(line.starts_with(prefix)) << line;
      const auto rest = line.substr(prefix.size());
      const auto space = rest.find(" line ");
      ASSERT_NE(space, std::string::npos) << line;
      const auto tag = rest.substr(0, space);
      ASSERT_TRUE(next.contains(tag)) << line;
      ASSERT_EQ(rest.substr(space + 6), std::to_string(next[tag])) << line;
      ++next[tag];
    }
    EXPECT_EQ(total, 2 * count);
    EXPECT_EQ(text.back(), '\n');
  };
  check(read_file(log), "");
  check(err, "plovix-updater: ");
}

}  // namespace

