/*
 * Runs the account service or changes one account from the command line. Arguments are read first,
 * then the settings file, then the overrides, so that the command line wins. serve runs until
 * SIGINT or SIGTERM; the other commands open the database file themselves, without going through a
 * running service. The exit code is 0 for success, 1 when the work failed and 2 for bad arguments
 * or settings.
 */
#include "accounts/accounts_command.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "accounts/account_service.h"
#include "accounts/service_settings.h"

namespace accounts {

// Ends in a heading because the help output prints kSettingsHelp right after it. The limits in the
// text repeat kMinPasswordBytes and kMaxPasswordBytes and must change with them.
const char* const kUsage =
    "usage: quarvel-accounts [serve] [options]   run the account service\n"
    "       quarvel-accounts add NAME [options]  create an account\n"
    "       quarvel-accounts passwd NAME [options]  set a new password (ends its sessions)\n"
    "       quarvel-accounts remove NAME [options]  delete an account\n"
    "       quarvel-accounts --help\n"
    "\n"
    "add and passwd read the password as one line from standard input.\n"
    "Names have 1 to 30 ASCII letters, digits, '_' or '-' and are unique without regard\n"
    "to case; passwords have 8 to 1024 bytes.\n"
    "\n"
    "options:\n"
    "  --config FILE      read settings from FILE (default: accounts.cfg when present)\n"
    "  --KEY VALUE        any setting below, '-' or '_' alike (--tls-cert cert.pem);\n"
    "                     the command line wins over the file\n"
    "\n"
    "settings (file lines \"key = value\", '#' starts a comment; defaults shown):\n";

namespace {

// Echo off while the password is typed at a terminal.
std::string readPassword(std::istream& in, const std::string& name) {
  // Comparing addresses tells whether the stream really is std::cin: another stream, or a pipe,
  // gets no prompt and leaves the terminal alone.
  const bool tty = &in == &std::cin && isatty(STDIN_FILENO);
  termios saved{};
  if (tty) {
    // The prompt goes to standard error, so standard output carries just the command's result.
    std::fprintf(stderr, "password for %s: ", name.c_str());
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string line;
  std::getline(in, line);
  if (tty) {
    // The saved settings must go back before returning, or the shell would be left without echo.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The Enter key was not echoed either, so the cursor is still on the prompt's line.
    std::fputc('\n', stderr);
  }
  // getline() removes only the '\n'; a line ending in "\r\n" would otherwise leave '\r' in the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

int serve(const ServiceSettings& settings) {
  // The signals are taken by a waiting thread, never by a handler in the middle of
  // the server's work.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  // Blocked before any thread is made, since new threads inherit the mask. A thread without it
  // could take the signal, whose default action ends the process, and sigwait() needs it blocked
  // too.
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  AccountService service(settings);
  if (!service.start()) return 1;
  std::thread server([&] { service.run(); });
  int sig = 0;
  sigwait(&quit, &sig);
  serviceLog("stopping (signal %d)", sig);
  // The server may not have entered its loop yet; stop until it has left it.
  std::atomic<bool> done{false};
  // A single stop() could come before run() has begun to listen and be lost, so it is repeated
  // every 20 ms.
  std::thread stopper([&] {
    while (!done) {
      service.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  server.join();
  // Set only after the server thread has been joined: ending the stopper sooner could leave that
  // join waiting forever. Both threads use locals of this function, so both are joined before it
  // returns.
  done = true;
  stopper.join();
  return 0;
}

}  // namespace

int runAccountsCommand(const std::vector<std::string>& args, std::istream& in) {
  std::string command = "serve";
  std::string name;
  size_t i = 0;
  if (i < args.size() && (args[i] == "--help" || args[i] == "-h" || args[i] == "help")) {
    std::printf("%s%s", kUsage, kSettingsHelp);
    return 0;
  }
  // rfind() from position 0 tests only the start of the string. A first argument that begins with
  // "--" is left for the options loop, and the command stays "serve".
  if (i < args.size() && args[i].rfind("--", 0) != 0) {
    command = args[i++];
    if (command != "serve" && command != "add" && command != "passwd" && command != "remove") {
      std::fprintf(stderr, "quarvel-accounts: unknown command \"%s\"\n%s", command.c_str(), kUsage);
      return 2;
    }
    if (command != "serve") {
      if (i >= args.size()) {
        std::fprintf(stderr, "quarvel-accounts: %s needs a NAME\n", command.c_str());
        return 2;
      }
      name = args[i++];
    }
  }

  ServiceSettings settings;
  std::string config;
  // Held back until the file has been read, since --config may come after other options.
  std::vector<std::pair<std::string, std::string>> overrides;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::printf("%s%s", kUsage, kSettingsHelp);
      return 0;
    }
    // Every option here takes a value, so a key at the very end is an error as well.
    if (a.rfind("--", 0) != 0 || i + 1 >= args.size()) {
      std::fprintf(stderr, "quarvel-accounts: expected --KEY VALUE, got \"%s\"\n", a.c_str());
      return 2;
    }
    // Only the key is rewritten: "--tls-cert my-cert.pem" becomes the key "tls_cert" with the
    // value "my-cert.pem" untouched.
    std::string key = a.substr(2);
    for (char& c : key)
      if (c == '-') c = '_';
    if (key == "config")
      config = args[++i];
    else
      overrides.emplace_back(key, args[++i]);
  }
  std::string error;
  // The default file is looked for in the working directory and may be absent; it is not read when
  // --config names another.
  if (config.empty() && std::filesystem::exists("accounts.cfg")) config = "accounts.cfg";
  if (!config.empty() && !readSettingsFile(settings, config, error)) {
    std::fprintf(stderr, "quarvel-accounts: %s\n", error.c_str());
    return 2;
  }
  for (const auto& [key, value] : overrides) {
    if (!applySetting(settings, key, value, error)) {
      std::fprintf(stderr, "quarvel-accounts: %s\n", error.c_str());
      return 2;
    }
  }

  if (command == "serve") return serve(settings);

  AccountStore store;
  if (!store.open(settings.database)) return 1;
  // Set before add or passwd makes a hash; stored hashes keep the cost they were made with.
  store.setPasswordCost(settings.passwordCost);
  if (command == "remove") {
    if (!store.removeAccount(name)) {
      std::fprintf(stderr, "quarvel-accounts: no account %s\n", name.c_str());
      return 1;
    }
    std::printf("removed %s\n", name.c_str());
    return 0;
  }
  // Asked for only once the settings and the database are in order, so nobody types a password in
  // vain.
  const std::string password = readPassword(in, name);
  const AddStatus status = command == "add" ? store.addAccount(name, password) : store.setPassword(name, password);
  if (status != AddStatus::Added) {
    // For passwd, BadName can also mean that a well-formed name has no account, where the rule for
    // names would mislead.
    const char* text = (command == "passwd" && status == AddStatus::BadName) ? "No such account." : addStatusText(status);
    std::fprintf(stderr, "quarvel-accounts: %s: %s\n", name.c_str(), text);
    return 1;
  }
  std::printf("%s %s\n", command == "add" ? "added" : "new password for", name.c_str());
  return 0;
}

}  // namespace accounts
