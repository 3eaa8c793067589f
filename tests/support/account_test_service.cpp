/*
 * Gives tests a real accounts program in a child process and a fake HTTP server with a fixed
 * answer. ServiceProcess keeps the program serving and learns its port from the log, while
 * runAccountsCommand runs one command to its end; both start it through spawn. ScriptedResponder
 * stands apart: its own thread accepts connections, records each request under a mutex and sends
 * the scripted bytes.
 */
#include "tests/support/build_paths.h"
#include "tests/support/account_test_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace accounttest {
namespace {

// A file that does not exist yet reads as empty, which the wait for the service's log relies on.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns the child's pid, or -1 if fork fails; the caller must reap it. The child opens out after
// changing to dir, so a relative path would be resolved from there and not from the caller's
// directory.
pid_t spawn(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::filesystem::path& out,
            int stdinFd) {
  std::vector<std::string> argv = {QUARVEL_ACCOUNTS_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  // Built before fork, because the child of a threaded process should not allocate memory before
  // exec. The pointers refer to argv's strings, and execv needs the null at the end.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and buffered output copied from the parent. 126 tells a failed
    // setup from 127, a failed exec.
    if (chdir(dir.c_str()) != 0) _exit(126);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) _exit(126);
    dup2(fd, 1);
    dup2(fd, 2);
    if (stdinFd >= 0) dup2(stdinFd, 0);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::filesystem::path& dir, const std::vector<std::string>& extra)
    : log_(dir / "service.log") {
  std::vector<std::string> args = {"serve", "--port", "0", "--password-cost", "minimum", "--database",
                                   (dir / "accounts.db").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  pid_ = spawn(dir, args, log_, -1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = readAll(log_);
    const size_t at = text.find("listening on ");
    // Waiting for the " (" after the address keeps a half-written line from giving a cut-off port.
    const size_t nl = at == std::string::npos ? at : text.find(" (", at);
    if (nl != std::string::npos) {
      port_ = std::atoi(text.c_str() + text.rfind(':', nl) + 1);
      return;
    }
    int status = 0;
    // The program ended before listening. It is reaped here, so pid_ is cleared to keep the
    // destructor from signalling a pid that may be reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

ServiceProcess::~ServiceProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

std::string ServiceProcess::base(const char* scheme) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

std::string ServiceProcess::output() const { return readAll(log_); }

// Gives the command's exit code, or -1 if the pipe fails or a signal ended it. Its output replaces
// command.log on each run.
int runAccountsCommand(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       const std::string& stdinText) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t pid = spawn(dir, args, dir / "command.log", pipeFds[0]);
  close(pipeFds[0]);
  (void)!write(pipeFds[1], stdinText.data(), stdinText.size());
  close(pipeFds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Port 0 lets the system choose, and getsockname tells which. The socket listens before the thread
// starts, so a client can connect as soon as the constructor returns.
ScriptedResponder::ScriptedResponder(std::string response) : response_(std::move(response)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener_, 8);
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The listener is closed only after the join, since serve polls it until it sees stop_.
ScriptedResponder::~ScriptedResponder() {
  stop_ = true;
  thread_.join();
  close(listener_);
}

std::vector<std::string> ScriptedResponder::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ScriptedResponder::answer(int status, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// One connection at a time; every wait is short so the destructor ends it quickly.
void ScriptedResponder::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    // npos means the length is still unknown, so reading goes on. With the header's end at 100 and
    // a Content-Length of 20, it becomes 124.
    size_t want = std::string::npos;
    while (!stop_ && request.size() < want) {
      pollfd c{fd, POLLIN, 0};
      if (poll(&c, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
      const size_t head = request.find("\r\n\r\n");
      if (head != std::string::npos && want == std::string::npos) {
        size_t length = 0;
        const size_t cl = request.find("Content-Length: ");
        if (cl != std::string::npos && cl < head) length = std::strtoul(request.c_str() + cl + 16, nullptr, 10);
        want = head + 4 + length;
      }
    }
    {
      // Recorded before answering, so a client that has its response finds its request in
      // requests().
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (response_.empty()) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));  // stall
    } else {
      // send may take only part of the bytes; MSG_NOSIGNAL turns a client's hang-up into an error
      // instead of a signal.
      for (size_t done = 0; done < response_.size();) {
        const ssize_t n = send(fd, response_.data() + done, response_.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
    }
    close(fd);
  }
}

}  // namespace accounttest
