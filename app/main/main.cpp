// The client program. The command line is not read.
#include "app/client_window.h"

int main() { return app::runClient(); }
