/*
 * Hands the program's arguments to RunVelmoraCli, whose result is the exit status.
 */
#include "velmoracli.h"

int main(int argc, char** argv) { return RunVelmoraCli(argc, argv); }
