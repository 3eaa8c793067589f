#pragma once
// The account service's database: accounts, sessions and game tickets in one SQLite
// file. Passwords are kept only as Argon2id hashes; session tokens and tickets are 32
// random bytes handed out as 64 hex digits and kept only as their BLAKE2b hash, so a
// copy of the file lets nobody sign in. Times are Unix seconds passed in by the
// caller, so tests can move the clock. Every call is safe from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace accounts {

// How hard new password hashes are to compute. A stored hash carries its own cost, so
// changing this never locks anyone out. Only tests use Minimum.
enum class PasswordCost : uint8_t { Minimum, Interactive, Moderate };

inline constexpr size_t kMinPasswordBytes = 8;
inline constexpr size_t kMaxPasswordBytes = 1024;

enum class AddStatus : uint8_t { Added, BadName, NameTaken, BadPassword, Failed };
enum class LoginStatus : uint8_t { Ok, NoSuchAccount, WrongPassword, Failed };

struct LoginOutcome {
  LoginStatus status = LoginStatus::Failed;
  int64_t accountId = 0;
  std::string name;  // as it was registered
};

struct Redeemed {
  int64_t accountId = 0;
  std::string name;
};

// The text shown to the player for a refused name or password.
const char* addStatusText(AddStatus status);

// ASCII lower case: names are unique without regard to ASCII case.
std::string nameKey(std::string_view name);

class AccountStore {
 public:
  AccountStore() = default;
  ~AccountStore();
  AccountStore(const AccountStore&) = delete;
  AccountStore& operator=(const AccountStore&) = delete;

  // Opens or creates the file and its tables; false (with a log line) when it cannot.
  bool open(const std::string& path);
  void setPasswordCost(PasswordCost cost) { cost_ = cost; }

  AddStatus addAccount(std::string_view name, std::string_view password);
  AddStatus setPassword(std::string_view name, std::string_view password);  // NameTaken never
  bool removeAccount(std::string_view name);  // and its sessions and tickets
  // As slow for an unknown name as for a known one.
  LoginOutcome checkLogin(std::string_view name, std::string_view password);

  // A new token for the account, valid for lifetimeSeconds; empty when it failed.
  std::string createSession(int64_t accountId, int64_t now, int64_t lifetimeSeconds);
  std::optional<int64_t> sessionAccount(std::string_view token, int64_t now);
  std::string createTicket(int64_t accountId, int64_t now, int64_t lifetimeSeconds);
  // Consumes the ticket: a second redeem of the same ticket finds nothing.
  std::optional<Redeemed> redeemTicket(std::string_view ticket, int64_t now);
  // Drops expired sessions and tickets.
  void prune(int64_t now);

 private:
  std::optional<std::string> hashPassword(std::string_view password) const;
  std::string issueSecret(const char* table, int64_t accountId, int64_t expires);
  std::string dummyHash();

  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  PasswordCost cost_ = PasswordCost::Interactive;
  std::mutex dummyMutex_;
  std::string dummyHash_;  // what an unknown name is checked against
  PasswordCost dummyCost_ = PasswordCost::Interactive;
};

}  // namespace accounts
