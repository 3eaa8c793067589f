// A full sign-in as the game plays it, against the local account service on loopback:
// the client's login, its ticket request, and the game server's redeem of that ticket.
// Each request is a new connection, as each client call makes its own handle. The
// service runs in this process on an ephemeral port with its real password cost, and
// once more with the minimum cost to show what HTTP and SQLite take on their own.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "accounts/account_service.h"
#include "tests/support/in_process_account_service.h"
#include "net/account_client.h"

namespace {

class LocalService {
 public:
  explicit LocalService(accounts::PasswordCost cost) : dir_(makeDir()), service_(dir_ + "/accounts.db", cost) {
    if (!service_.started()) std::abort();
    setenv("QUARVEL_AUTH", service_.base().c_str(), 1);
    if (!net::accountLogin("bencher", "bench password").ok) std::abort();  // registers it
  }
  ~LocalService() { std::filesystem::remove_all(dir_); }

 private:
  static std::string makeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quarvel-bench-XXXXXX").string();
    return mkdtemp(pattern.data());
  }
  std::string dir_;
  accounttest::InProcessService service_;
};

void signIn(benchmark::State& state, accounts::PasswordCost cost) {
  LocalService service(cost);
  CURL* handle = curl_easy_init();  // the verify worker keeps one per thread
  const std::string redeemUrl = net::authBaseAddress() + "/auth/redeem-ticket";
  for (auto _ : state) {
    const net::AuthResult login = net::accountLogin("bencher", "bench password");
    const net::AuthResult ticket = net::requestGameTicket(login.value);
    const net::HttpResponse r = net::httpRequest(handle, redeemUrl, std::nullopt,
                                                 "{\"ticket\":\"" + net::jsonEscape(ticket.value) + "\"}", 8000);
    if (!login.ok || !ticket.ok || r.status != 200) {
      state.SkipWithError("sign-in failed");
      break;
    }
    benchmark::DoNotOptimize(r.body.data());
  }
  curl_easy_cleanup(handle);
  state.SetItemsProcessed(state.iterations());
}

void BM_FullSignIn(benchmark::State& state) { signIn(state, accounts::PasswordCost::Interactive); }
void BM_FullSignInMinimumPasswordCost(benchmark::State& state) { signIn(state, accounts::PasswordCost::Minimum); }

// The join path alone: a signed-in player's ticket and its redeem.
void BM_TicketAndRedeem(benchmark::State& state) {
  LocalService service(accounts::PasswordCost::Minimum);
  const std::string token = net::accountLogin("bencher", "bench password").value;
  CURL* handle = curl_easy_init();
  const std::string redeemUrl = net::authBaseAddress() + "/auth/redeem-ticket";
  for (auto _ : state) {
    const net::AuthResult ticket = net::requestGameTicket(token);
    const net::HttpResponse r = net::httpRequest(handle, redeemUrl, std::nullopt,
                                                 "{\"ticket\":\"" + ticket.value + "\"}", 8000);
    if (r.status != 200) {
      state.SkipWithError("redeem failed");
      break;
    }
  }
  curl_easy_cleanup(handle);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_FullSignIn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FullSignInMinimumPasswordCost)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TicketAndRedeem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
