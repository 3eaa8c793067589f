// quarvel-accounts: the local account service and its operator commands.

#include <iostream>
#include <string>
#include <vector>

#include "accounts/accounts_command.h"

int main(int argc, char** argv) {
  return accounts::runAccountsCommand(std::vector<std::string>(argv + 1, argv + argc), std::cin);
}
