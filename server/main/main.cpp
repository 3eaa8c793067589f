// quarvel-server: the game server. Everything lives in the server library.
#include "server/server.h"

int main() { return server::runServerProcess(); }
