// quarvel-bot: scripted players for trying a server (see runUsage).

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/bot/bot_run.h"

int main(int argc, char** argv) {
  // Help is looked for across all arguments before any parsing, so it works even beside a bad
  // option.
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      std::fputs(bot::runUsage().c_str(), stdout);
      return 0;
    }
  bot::RunOptions options;
  std::string error;
  if (!bot::parseRunOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "quarvel-bot: %s\n%s", error.c_str(), bot::runUsage().c_str());
    // Status 2 marks a bad command line; the reason is printed ahead of the usage.
    return 2;
  }
  return bot::runBots(options);
}
