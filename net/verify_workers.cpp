/*
 * Redeems queued tickets over HTTP on background threads and turns each answer into a verdict.
 * submitAuthJob counts a job as pending and queues it; a worker sends it, judges the answer,
 * lowers the count and queues the verdict for takeAuthVerdict. All functions share one state
 * object, whose running flag both guards start and stop and ends the worker loops.
 */
#include "net/verify_workers.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/work_queue.h"
#include "net/account_client.h"

namespace net {

namespace {

struct VerifyState {
  core::WorkQueue<AuthJob> jobs;
  core::WorkQueue<AuthVerdict> verdicts;
  std::atomic<int> pending{0};
  std::atomic<bool> running{false};
  std::vector<std::thread> workers;
};

VerifyState& verifyState() {
  static VerifyState s;
  return s;
}

// The digit rule of jsonGetUInt; none for 0.
bool redeemedId(const std::string& body, uint64_t& id) {
  const std::optional<uint64_t> v = jsonGetUInt(body, "id");
  // Id 0 is refused because it is also the value a failed verdict carries.
  if (!v || *v == 0) return false;
  id = *v;
  return true;
}

}  // namespace

void judgeRedeemAnswer(bool transferred, long status, const std::string& body, AuthVerdict& v) {
  v.ok = false;
  v.accountId = 0;
  v.userName.clear();
  if (!transferred || status == 0) {
    v.errorText = "Auth server unreachable";
    return;
  }
  if (status == 200) {
    const std::optional<std::string> name = jsonGetString(body, "username");
    uint64_t id = 0;
    if (name && !name->empty() && redeemedId(body, id)) {
      v.ok = true;
      v.accountId = id;
      v.userName = *name;
      v.errorText.clear();
    } else {
      v.errorText = "Malformed auth response";
    }
    return;
  }
  const std::optional<std::string> error = jsonGetString(body, "error");
  v.errorText = error && !error->empty() ? *error : "Authentication refused";
}

void runVerifyWorker(const std::string& url) {
  VerifyState& s = verifyState();
  CURL* handle = curl_easy_init();
  while (s.running.load(std::memory_order_acquire)) {
    AuthJob job;
    if (!s.jobs.try_dequeue(job)) {
      // try_dequeue does not wait, so an idle worker polls every 2 ms. The same pause bounds how
      // long an idle worker takes to notice a stop; a busy one finishes its request first.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    AuthVerdict verdict;
    verdict.peerId = job.peerId;
    verdict.connectionSerial = job.connectionSerial;
    const std::string body = "{\"ticket\":\"" + jsonEscape(job.credential) + "\"}";
    const HttpResponse r = httpRequest(handle, url, std::nullopt, body, kRedeemTimeoutMs);
    judgeRedeemAnswer(r.ok, r.status, r.body, verdict);
    // The count covers jobs waiting or in flight, not verdicts still to be taken. It drops just
    // before the verdict is queued, so a count of 0 does not mean that takeAuthVerdict has nothing
    // left to give.
    s.pending.fetch_sub(1, std::memory_order_acq_rel);
    s.verdicts.enqueue(std::move(verdict));
  }
  if (handle) curl_easy_cleanup(handle);
}

void startVerifyWorkers() {
  VerifyState& s = verifyState();
  if (s.running.exchange(true)) return;
  initCurlOnce();
  // Read once here: getenv on a worker races any setenv of the starting thread.
  const std::string base = authBaseAddress();
  const std::string url = base + "/auth/redeem-ticket";
  for (int i = 0; i < kVerifyWorkers; ++i) s.workers.emplace_back(runVerifyWorker, url);
  core::logLine("auth: %d verify workers against %s", kVerifyWorkers, base.c_str());
}

void stopVerifyWorkers() {
  VerifyState& s = verifyState();
  if (!s.running.exchange(false)) return;
  for (std::thread& t : s.workers) t.join();
  s.workers.clear();
}

bool submitAuthJob(uint64_t peerId, uint64_t connectionSerial, std::string& credential) {
  VerifyState& s = verifyState();
  // The test comes before the move, so a refused credential is untouched. Test and increment are
  // separate steps: the limit is exact only while one thread submits.
  if (s.pending.load(std::memory_order_acquire) >= kMaxPendingAuthJobs) return false;
  s.pending.fetch_add(1, std::memory_order_acq_rel);
  s.jobs.enqueue(AuthJob{peerId, connectionSerial, std::move(credential)});
  return true;
}

bool takeAuthVerdict(AuthVerdict& out) { return verifyState().verdicts.try_dequeue(out); }

void discardAuthQueues() {
  VerifyState& s = verifyState();
  AuthJob job;
  while (s.jobs.try_dequeue(job)) {
  }
  AuthVerdict verdict;
  while (s.verdicts.try_dequeue(verdict)) {
  }
  // Jobs dropped above never reach a worker's decrement, so their share of the count is cleared
  // here.
  s.pending.store(0, std::memory_order_release);
}

int pendingAuthJobs() { return verifyState().pending.load(std::memory_order_acquire); }

}  // namespace net
