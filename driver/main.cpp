/*
 * Passes the command line to run_sercon, whose result becomes the exit status.
 */
#include "sercon.h"

int main(int argc, char **argv) { return run_sercon(argc, argv); }
