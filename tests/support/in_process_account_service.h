#pragma once
// The account service running on a thread of this process, on an ephemeral loopback
// port with the cheapest password cost, for tests and benchmarks that sign in many
// times and need no separate program. Header-only so that only its users link accounts.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "accounts/account_service.h"

namespace accounttest {

class InProcessService {
 public:
  // database: the SQLite file; false from started() when the service did not start.
  // tune: changes to the settings before the service starts.
  explicit InProcessService(const std::string& database,
                            accounts::PasswordCost cost = accounts::PasswordCost::Minimum,
                            const std::function<void(accounts::ServiceSettings&)>& tune = {}) {
    accounts::ServiceSettings s;
    s.port = 0;
    s.database = database;
    s.passwordCost = cost;
    s.logEvents = false;
    if (tune) tune(s);
    service_ = std::make_unique<accounts::AccountService>(s);
    started_ = service_->start();
    if (started_) thread_ = std::thread([this] { service_->run(); });
  }
  ~InProcessService() {
    if (!started_) return;
    // stop() acts only once the loop runs; ask until the loop has ended.
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      while (!done) {
        service_->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    thread_.join();
    done = true;
    stopper.join();
  }
  InProcessService(const InProcessService&) = delete;
  InProcessService& operator=(const InProcessService&) = delete;

  bool started() const { return started_; }
  uint16_t port() const { return service_->port(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }

 private:
  std::unique_ptr<accounts::AccountService> service_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace accounttest
