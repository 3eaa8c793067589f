#pragma once
// Test doubles of the account service: the real quarvel-accounts program started in a
// temporary directory on an ephemeral loopback port, and a scripted responder that
// answers every request with one fixed HTTP response (or never answers), for the
// cases a sound service never produces.

#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace accounttest {

class ServiceProcess {
 public:
  // Extra command-line settings after the test defaults (--port 0, minimum password
  // cost, the database in dir). Blocks until the service listens; port() is 0 when it
  // did not start.
  ServiceProcess(const std::filesystem::path& dir, const std::vector<std::string>& extra = {});
  ~ServiceProcess();
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  int port() const { return port_; }
  std::string base(const char* scheme = "http") const;
  std::string output() const;  // what it logged so far

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Runs the program's operator command in dir with stdin text; the exit status.
int runAccountsCommand(const std::filesystem::path& dir, const std::vector<std::string>& args,
                       const std::string& stdinText);

class ScriptedResponder {
 public:
  // response: the whole HTTP answer, sent as is; empty: read the request, never answer.
  explicit ScriptedResponder(std::string response);
  ~ScriptedResponder();
  ScriptedResponder(const ScriptedResponder&) = delete;
  ScriptedResponder& operator=(const ScriptedResponder&) = delete;
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() const;  // each request's head and body

  // A response with a status and a body, Content-Length set.
  static std::string answer(int status, const std::string& body);

 private:
  void serve();
  std::string response_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace accounttest
