#pragma once
// The command line of quarvel-accounts (see kUsage). The program's main only forwards
// to runAccountsCommand, so tests drive every subcommand in process.

#include <istream>
#include <string>
#include <vector>

namespace accounts {

extern const char* const kUsage;

// args excludes the program name. Passwords are read from in, one line each (without
// echo when it is the terminal). The exit status: 0 done, 1 failed, 2 bad usage.
int runAccountsCommand(const std::vector<std::string>& args, std::istream& in);

}  // namespace accounts
