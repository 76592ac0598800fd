// The updater log, written by separate processes as the program does: each test gets its own
// temporary directory through TMPDIR.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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
// With `uid`, the writer runs as that user and group instead of the test's own.
pid_t start_writer(const fs::path& dir, std::vector<std::string> args, int stderr_fd,
                   std::optional<uid_t> uid = std::nullopt) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TMPDIR", dir.c_str(), 1);
    umask(022);
    if (uid && (setgroups(0, nullptr) != 0 || setresgid(*uid, *uid, *uid) != 0 ||
                setresuid(*uid, *uid, *uid) != 0)) {
      _exit(126);
    }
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

// Failure bound only: a line takes milliseconds, even on a loaded machine.
constexpr auto writer_bound = std::chrono::seconds(20);

// Runs the writer to its end; returns what it wrote to standard error. A writer still running
// at the bound (an open that blocks) is killed and fails the test.
std::string run_writer(const fs::path& dir, std::vector<std::string> args,
                       std::optional<uid_t> uid = std::nullopt) {
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = start_writer(dir, std::move(args), pipe_fds[1], uid);
  close(pipe_fds[1]);
  // The pipe reaches its end when the writer exits.
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + writer_bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{pipe_fds[0], POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "the writer did not end within " << writer_bound.count()
                    << " s; standard error so far: " << err;
      break;
    }
    char buffer[4096];
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err.append(buffer, static_cast<std::size_t>(n));
  }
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


// The temporary folder as it often is: shared by every user (sticky and world-writable), so
// whoever makes the log's name first decides what is there. The writer runs as the test's
// user, root, who may open any file: only the log's own checks keep the line out.
constexpr uid_t other_user = 65534;  // nobody
constexpr uid_t plain_user = 4242;   // a writer without root's rights

struct OwnedFd {
  explicit OwnedFd(int fd) : fd(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

// What has reached the planted thing, or what it leads to, so far.
using Probe = std::function<std::string()>;

struct PlantedCase {
  const char* name;
  const char* why;
  // Plants something at `log` in the shared folder `dir`.
  std::function<Probe(const fs::path& dir, const fs::path& log)> plant;
};

void PrintTo(const PlantedCase& planted, std::ostream* out) { *out << planted.name; }

void write_file(const fs::path& path, const std::string& text, uid_t owner) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
}

Probe file_content(const fs::path& path) {
  return [path] { return fs::exists(path) ? read_file(path) : std::string("(missing)"); };
}

const PlantedCase planted_cases[] = {
    {"FifoWithoutReader", "a plain open waits for a reader for ever",
     [](const fs::path&, const fs::path& log) -> Probe {
       EXPECT_EQ(mkfifo(log.c_str(), 0666), 0);
       EXPECT_EQ(chown(log.c_str(), other_user, other_user), 0);
       return [] { return std::string(); };
     }},
    {"FifoWithReader", "opens at once; only its type keeps the line out, even if the user's",
     [](const fs::path&, const fs::path& log) -> Probe {
       EXPECT_EQ(mkfifo(log.c_str(), 0666), 0);
       auto reader = std::make_shared<OwnedFd>(open(log.c_str(), O_RDONLY | O_NONBLOCK));
       EXPECT_GE(reader->fd, 0);
       return [reader] { return read_all_fd(reader->fd); };
     }},
    {"DeviceNode", "a device node of the user's own, /dev/null's, watched for any write",
     [](const fs::path&, const fs::path& log) -> Probe {
       EXPECT_EQ(mknod(log.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       // A write through the node is queued as an event before the write returns.
       auto watch = std::make_shared<OwnedFd>(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
       EXPECT_GE(watch->fd, 0);
       EXPECT_GE(inotify_add_watch(watch->fd, log.c_str(), IN_MODIFY), 0);
       return [watch] { return read_all_fd(watch->fd).empty() ? "" : "written"; };
     }},
    {"SymlinkToUsersFile", "following it appends to any file the user can write",
     [](const fs::path& dir, const fs::path& log) -> Probe {
       write_file(dir / "profile", "export PATH\n", geteuid());
       fs::create_symlink(dir / "profile", log);
       EXPECT_EQ(lchown(log.c_str(), other_user, other_user), 0);
       return file_content(dir / "profile");
     }},
    {"SymlinkToMissingFile", "following it creates a file wherever the user may",
     [](const fs::path& dir, const fs::path& log) -> Probe {
       fs::create_symlink(dir / "made-by-link", log);
       EXPECT_EQ(lchown(log.c_str(), other_user, other_user), 0);
       return file_content(dir / "made-by-link");
     }},
    {"OtherUsersFile", "writable to the user (root), but made by someone else",
     [](const fs::path&, const fs::path& log) -> Probe {
       write_file(log, "planted\n", other_user);
       EXPECT_EQ(chmod(log.c_str(), 0666), 0);
       return file_content(log);
     }},
    {"HardLinkToUsersFile", "the user's own file under a second name",
     [](const fs::path& dir, const fs::path& log) -> Probe {
       write_file(dir / "profile", "export PATH\n", geteuid());
       fs::create_hard_link(dir / "profile", log);
       return file_content(dir / "profile");
     }},
};

class PlantedLogName : public UpdaterLog, public ::testing::WithParamInterface<PlantedCase> {
 protected:
  void SetUp() override {
    UpdaterLog::SetUp();
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  }
};

TEST_P(PlantedLogName, LineReachesOnlyTheStandardErrorStream) {
  const auto& planted = GetParam();
  SCOPED_TRACE(planted.why);
  const Probe probe = planted.plant(dir, log);
  ASSERT_FALSE(HasFailure());
  struct stat before{};
  ASSERT_EQ(lstat(log.c_str(), &before), 0);
  const std::string reached_before = probe();

  EXPECT_EQ(run_writer(dir, {"--text", "update 1.1.5 -> 1.2.0"}),
            "plovix-updater: update 1.1.5 -> 1.2.0\n");

  EXPECT_EQ(probe(), reached_before);
  struct stat after{};
  ASSERT_EQ(lstat(log.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_size, before.st_size);
}

INSTANTIATE_TEST_SUITE_P(SharedTmp, PlantedLogName, ::testing::ValuesIn(planted_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A user other than root makes the log in the shared folder and appends to it on later runs.
TEST_F(UpdaterLog, PlainUserCreatesAndAppendsItsOwnLogInSharedFolder) {
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  EXPECT_EQ(run_writer(dir, {"--text", "up to date (1.1.5)"}, plain_user),
            "plovix-updater: up to date (1.1.5)\n");
  EXPECT_EQ(run_writer(dir, {"--text", "update 1.1.5 -> 1.2.0"}, plain_user),
            "plovix-updater: update 1.1.5 -> 1.2.0\n");
  EXPECT_EQ(read_file(log), "up to date (1.1.5)\nupdate 1.1.5 -> 1.2.0\n");
  struct stat st{};
  ASSERT_EQ(lstat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, plain_user);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644);
}

}  // namespace

