/*
 * Passes the command line to engine_main and exits with its result.
 */
#include "shell/spine.h"

int main(int argc, char** argv) { return kv::engine_main(argc, argv); }
