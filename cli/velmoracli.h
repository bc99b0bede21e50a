#pragma once

/// Runs the command-line tool; returns the process exit status
/// (0 success, 1 failure, 2 bad usage).
int RunVelmoraCli(int argc, char** argv);
