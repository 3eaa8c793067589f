/*
 * Keeps accounts, sessions and tickets in SQLite behind one connection. open() comes first; until
 * it has set the connection, the calls that need the database report failure or nothing found.
 * Passwords go through a slow salted hash, whereas tokens and tickets go through a fast one that
 * can be looked up directly. mutex_ guards the statements and is not held while a password is
 * hashed or verified, so a slow login does not hold up other requests.
 */
#include "accounts/account_store.h"

#include <sodium.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "accounts/service_log.h"
#include "core/text_chars.h"

namespace accounts {
namespace {

// Run at every open: foreign_keys is a setting of the connection, not of the file, and without it
// the cascades do nothing. IF NOT EXISTS leaves an existing table as it is, so a column changed
// here does not reach old databases. AUTOINCREMENT keeps the id of a removed account from being
// given out again. sessions and tickets must keep the same three columns in the same order,
// because issueSecret() fills both by position.
constexpr const char* kSchema = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash TEXT PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tickets (
  ticket_hash TEXT PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
)";

// One prepared statement, finalised on every path.
class Statement {
 public:
  // A failed prepare leaves s_ null. Binding then does nothing and step() gives SQLITE_ERROR, so
  // callers need to check only the result of step().
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return s_ != nullptr; }
  Statement& text(int i, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes; callers pass temporaries such as
    // nameKey(name), which are gone before step() runs. Parameters count from 1, columns from 0.
    sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& integer(int i, int64_t v) {
    sqlite3_bind_int64(s_, i, v);
    return *this;
  }
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  int64_t column(int i) { return sqlite3_column_int64(s_, i); }
  std::string columnText(int i) {
    // The text is fetched before its length, since sqlite3_column_bytes() then gives the size of
    // that same UTF-8 form. A NULL column reads as an empty string.
    const auto* p = sqlite3_column_text(s_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

std::string hex(const unsigned char* bytes, size_t n) {
  // sodium_bin2hex() also writes a terminating zero: 32 bytes need 65 characters, and pop_back()
  // leaves the 64 digits.
  std::string out(n * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes, n);
  out.pop_back();
  return out;
}

// Secrets are looked up by their hash: the file never holds a usable token.
std::string secretHash(std::string_view secret) {
  unsigned char h[32];
  // Unkeyed and unsalted, so the same secret gives the same hash and can be found by equality.
  // Secrets from issueSecret() are 32 random bytes, too many to guess, and need no slow hash.
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), nullptr, 0);
  return hex(h, sizeof h);
}

// A file left readable by others (copied in, made under a loose umask) is narrowed to
// its owner, with the journal files SQLite keeps beside it.
void narrowToOwner(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string file = path + suffix;
    struct stat st {};
    // 0077 picks the group and other bits: mode 0644 leaves 0044 and is narrowed, 0600 leaves 0
    // and is skipped, as are files that do not exist.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0077) == 0) continue;
    const unsigned was = st.st_mode & 07777;
    if (::chmod(file.c_str(), 0600) == 0)
      serviceLog("%s was readable by others (mode %04o): narrowed to 0600", file.c_str(), was);
    else
      serviceLog("cannot narrow %s (mode %04o) to 0600: %s -- others can still read it", file.c_str(), was,
                 std::strerror(errno));
  }
}

bool passwordFits(std::string_view password) {
  // Counts bytes, not letters: four two-byte UTF-8 letters already make 8.
  return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes;
}

}  // namespace

const char* addStatusText(AddStatus status) {
  // There is no default, so a compiler can warn when a new status has no text. Failed leaves the
  // switch for the last line, which also serves as the handlers' text for a 500.
  switch (status) {
    case AddStatus::Added: return "Account created.";
    case AddStatus::BadName: return "Names have 1 to 30 letters, digits, '_' or '-'.";
    case AddStatus::NameTaken: return "That name is taken.";
    case AddStatus::BadPassword: return "Passwords have 8 to 1024 characters.";
    case AddStatus::Failed: break;
  }
  return "The account service failed. Try again later.";
}

// Stored in name_key and used for every lookup by name, so a change to the folding would cut
// existing accounts off from their names. Bytes outside A to Z stay as they are: "Anna_B" gives
// "anna_b".
std::string nameKey(std::string_view name) {
  std::string key(name);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

AccountStore::~AccountStore() {
  // SQLite refuses to close while statements remain; each Statement is local to its method and
  // gone by now. A failed sqlite3_open_v2() can leave a handle too, which is closed here as well.
  if (db_) sqlite3_close(db_);
}

bool AccountStore::open(const std::string& path) {
  // A second call in one process returns 1, which is no error; only a negative value is.
  if (sodium_init() < 0) {
    std::fprintf(stderr, "accounts: libsodium cannot start\n");
    return false;
  }
  // Password hashes are for the owner's eyes only; SQLite gives its journal files the
  // mode of the main file.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The open served only to create the file with mode 0600. If it failed, SQLite's own open below
  // reports the trouble.
  if (fd >= 0) ::close(fd);
  narrowToOwner(path);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // Without memory for a handle SQLite leaves db_ null, and there is no connection to ask for a
    // message.
    std::fprintf(stderr, "accounts: cannot open the database %s: %s\n", path.c_str(),
                 db_ ? sqlite3_errmsg(db_) : "out of memory");
    return false;
  }
  // Another process, such as the add command beside a running service, may hold the write lock; a
  // statement then waits up to 5 seconds before it fails.
  sqlite3_busy_timeout(db_, 5000);
  char* error = nullptr;
  if (sqlite3_exec(db_, kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "accounts: cannot set up the database %s: %s\n", path.c_str(), error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// The result holds the algorithm, its limits and a random salt, so it can be verified after cost_
// changes, and one password hashed twice gives two different strings. None usually means that the
// memory could not be had.
std::optional<std::string> AccountStore::hashPassword(std::string_view password) const {
  unsigned long long ops = crypto_pwhash_OPSLIMIT_INTERACTIVE;
  size_t mem = crypto_pwhash_MEMLIMIT_INTERACTIVE;
  // The comma joins two assignments under one if, so both limits change together.
  if (cost_ == PasswordCost::Minimum) ops = crypto_pwhash_OPSLIMIT_MIN, mem = crypto_pwhash_MEMLIMIT_MIN;
  if (cost_ == PasswordCost::Moderate) ops = crypto_pwhash_OPSLIMIT_MODERATE, mem = crypto_pwhash_MEMLIMIT_MODERATE;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return std::string(out);
}

AddStatus AccountStore::addAccount(std::string_view name, std::string_view password) {
  if (!core::isCleanName(name)) return AddStatus::BadName;
  if (!passwordFits(password)) return AddStatus::BadPassword;
  const auto hash = hashPassword(password);  // slow on purpose: outside the lock
  if (!hash || !db_) return AddStatus::Failed;
  std::lock_guard lock(mutex_);
  // created takes SQLite's own clock, not a time from the caller. strftime() gives text, which the
  // INTEGER column stores as a number.
  Statement s(db_, "INSERT INTO accounts (name, name_key, password_hash, created) VALUES (?, ?, ?, strftime('%s'))");
  s.text(1, name).text(2, nameKey(name)).text(3, *hash);
  const int rc = s.step();
  if (rc == SQLITE_DONE) return AddStatus::Added;
  // The UNIQUE name_key decides, not a SELECT beforehand, so of two registrations of one name at
  // the same moment just one is added.
  if (rc == SQLITE_CONSTRAINT) return AddStatus::NameTaken;
  return AddStatus::Failed;
}

// Success is reported as Added, and an account that does not exist as BadName, the same status as
// a malformed name.
AddStatus AccountStore::setPassword(std::string_view name, std::string_view password) {
  if (!core::isCleanName(name)) return AddStatus::BadName;
  if (!passwordFits(password)) return AddStatus::BadPassword;
  const auto hash = hashPassword(password);
  if (!hash || !db_) return AddStatus::Failed;
  std::lock_guard lock(mutex_);
  Statement s(db_, "UPDATE accounts SET password_hash = ? WHERE name_key = ?");
  s.text(1, *hash).text(2, nameKey(name));
  if (s.step() != SQLITE_DONE) return AddStatus::Failed;
  // An UPDATE that matches no row still ends in SQLITE_DONE. The count belongs to the connection's
  // latest change, so it is read under the lock and before the deletes below.
  if (sqlite3_changes(db_) == 0) return AddStatus::BadName;
  // A new password ends every session the old one opened and every ticket they were
  // given: whoever knew the old password must not reach a game server with it.
  for (const char* sql : {"DELETE FROM sessions WHERE account = (SELECT id FROM accounts WHERE name_key = ?)",
                          "DELETE FROM tickets WHERE account = (SELECT id FROM accounts WHERE name_key = ?)"}) {
    Statement drop(db_, sql);
    if (drop.text(1, nameKey(name)).step() != SQLITE_DONE) return AddStatus::Failed;
  }
  return AddStatus::Added;
}

bool AccountStore::removeAccount(std::string_view name) {
  if (!db_) return false;
  std::lock_guard lock(mutex_);
  // Its sessions and tickets go with it (ON DELETE CASCADE).
  Statement s(db_, "DELETE FROM accounts WHERE name_key = ?");
  s.text(1, nameKey(name));
  // The count leaves out rows removed by the cascade, so it is 1 for a removed account and 0 for
  // an unknown name.
  return s.step() == SQLITE_DONE && sqlite3_changes(db_) > 0;
}

// Reads the row under the lock, verifies the password outside it, then sets the status. Any return
// before that leaves the default, Failed, so a database error is told apart from a wrong password.
LoginOutcome AccountStore::checkLogin(std::string_view name, std::string_view password) {
  LoginOutcome out;
  if (!db_) return out;
  std::string hash;
  {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT id, name, password_hash FROM accounts WHERE name_key = ?");
    s.text(1, nameKey(name));
    const int rc = s.step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return out;
    if (rc == SQLITE_ROW) {
      out.accountId = s.column(0);
      out.name = s.columnText(1);
      hash = s.columnText(2);
    }
  }
  const bool known = !hash.empty();
  // An unknown name pays for the same hash as a known one, so the time of the answer
  // does not tell which names exist.
  if (!known) hash = dummyHash();
  // An empty or overlong password fails without hashing, for known and unknown names alike. The
  // hash can be empty here only when the dummy could not be made.
  const bool match = !password.empty() && password.size() <= kMaxPasswordBytes && !hash.empty() &&
                     crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
  // match is ignored for an unknown name: the dummy check is there for its time, not its result.
  if (!known) {
    out.status = LoginStatus::NoSuchAccount;
    out.name.clear();
  } else {
    out.status = match ? LoginStatus::Ok : LoginStatus::WrongPassword;
  }
  // A caller that overlooks the status is left with id 0 rather than a real account.
  if (out.status != LoginStatus::Ok) out.accountId = 0;
  return out;
}

std::string AccountStore::dummyHash() {
  // Its own mutex, held through the slow hash: callers arriving together wait for one dummy
  // instead of each making one, and the database stays free meanwhile.
  std::lock_guard lock(dummyMutex_);
  // Made again when the cost has changed, or when an earlier attempt failed and left it empty.
  if (dummyHash_.empty() || dummyCost_ != cost_) {
    // A password nobody knows, hashed at the cost new accounts get.
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    const std::string secret = hex(raw, sizeof raw);
    sodium_memzero(raw, sizeof raw);
    dummyHash_ = hashPassword(secret).value_or(std::string());
    dummyCost_ = cost_;
  }
  return dummyHash_;
}

// Returns the secret in clear this one time; the table gets only its hash. Empty means that no row
// was written, for instance because the account was removed meanwhile and the foreign key refused
// the insert.
std::string AccountStore::issueSecret(const char* table, int64_t accountId, int64_t expires) {
  unsigned char raw[32];
  randombytes_buf(raw, sizeof raw);
  std::string secret = hex(raw, sizeof raw);
  sodium_memzero(raw, sizeof raw);
  if (!db_) return {};
  std::lock_guard lock(mutex_);
  // A table name cannot be bound as a parameter. Both callers pass a fixed literal, and no text
  // from a request may ever come in this way.
  const std::string sql = std::string("INSERT INTO ") + table + " VALUES (?, ?, ?)";
  Statement s(db_, sql.c_str());
  s.text(1, secretHash(secret)).integer(2, accountId).integer(3, expires);
  if (s.step() != SQLITE_DONE) return {};
  return secret;
}

std::string AccountStore::createSession(int64_t accountId, int64_t now, int64_t lifetimeSeconds) {
  // The end is exclusive: issued at 1000 for 60 seconds, it expires at 1060, works at 1059 and is
  // refused at 1060. sessionAccount(), redeemTicket() and prune() all keep to this limit.
  return issueSecret("sessions", accountId, now + lifetimeSeconds);
}

std::string AccountStore::createTicket(int64_t accountId, int64_t now, int64_t lifetimeSeconds) {
  return issueSecret("tickets", accountId, now + lifetimeSeconds);
}

std::optional<int64_t> AccountStore::sessionAccount(std::string_view token, int64_t now) {
  if (!db_ || token.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Expiry is tested in the query itself, so a row that prune() has not yet removed is of no use.
  // Reading does not extend the session.
  Statement s(db_, "SELECT account FROM sessions WHERE token_hash = ? AND expires > ?");
  s.text(1, secretHash(token)).integer(2, now);
  if (s.step() != SQLITE_ROW) return std::nullopt;
  return s.column(0);
}

std::optional<Redeemed> AccountStore::redeemTicket(std::string_view ticket, int64_t now) {
  if (!db_ || ticket.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Deleting is the check: of two redeems of one ticket only one deletes a row.
  Statement s(db_, "DELETE FROM tickets WHERE ticket_hash = ? RETURNING account, expires");
  s.text(1, secretHash(ticket));
  if (s.step() != SQLITE_ROW) return std::nullopt;
  // Both columns are read now, because the next step() leaves this row.
  const int64_t account = s.column(0);
  const int64_t expires = s.column(1);
  // The statement has to run to its end for the deletion to be finished and committed.
  while (s.step() == SQLITE_ROW) {
  }
  // Tested after the deletion, so an expired ticket is gone too.
  if (expires <= now) return std::nullopt;
  Statement n(db_, "SELECT name FROM accounts WHERE id = ?");
  n.integer(1, account);
  if (n.step() != SQLITE_ROW) return std::nullopt;
  return Redeemed{account, n.columnText(0)};
}

// Housekeeping only: lookups test the expiry themselves, so a failed or late run lets no old
// secret through, and the results can be ignored.
void AccountStore::prune(int64_t now) {
  if (!db_) return;
  std::lock_guard lock(mutex_);
  Statement a(db_, "DELETE FROM sessions WHERE expires <= ?");
  a.integer(1, now).step();
  Statement b(db_, "DELETE FROM tickets WHERE expires <= ?");
  b.integer(1, now).step();
}

}  // namespace accounts
