#pragma once
// Ticket redemption off the server's service thread: two workers take jobs from a
// lock-free queue, redeem each ticket with the account service and answer through a
// second queue that the service thread drains. At most 16 jobs wait at once.

#include <cstdint>
#include <string>

namespace net {

inline constexpr int kVerifyWorkers = 2;
inline constexpr int kMaxPendingAuthJobs = 16;
inline constexpr long kRedeemTimeoutMs = 8000;

struct AuthJob {
  uint64_t peerId = 0;
  uint64_t connectionSerial = 0;
  std::string credential;
};

struct AuthVerdict {
  uint64_t peerId = 0;
  uint64_t connectionSerial = 0;
  bool ok = false;
  uint64_t accountId = 0;
  std::string userName;   // as the service sent it
  std::string errorText;  // when not ok
};

// Starting twice starts nothing more; stopping joins the workers and leaves queued jobs.
void startVerifyWorkers();
void stopVerifyWorkers();
// False with 16 jobs pending: the credential then stays with the caller.
bool submitAuthJob(uint64_t peerId, uint64_t connectionSerial, std::string& credential);
bool takeAuthVerdict(AuthVerdict& out);
int pendingAuthJobs();
// Drops every queued job and waiting verdict and zeroes the pending count; only with the
// workers stopped (a new host must not redeem the tickets of an old one's peers).
void discardAuthQueues();
// One worker: redeems queued tickets at url until the workers stop.
void runVerifyWorker(const std::string& url);

// What a worker makes of one answer of "/auth/redeem-ticket" (transferred false: the
// request never completed).
void judgeRedeemAnswer(bool transferred, long status, const std::string& body, AuthVerdict& verdict);

}  // namespace net
