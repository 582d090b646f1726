// The start-up sequence: fault log, health check, single instance, updater hooks, preflight, bridge, host, window.
#pragma once

namespace inicio {

// Runs the program; returns the process exit code (0, 1, or the health check's 0/91).
int executar(int argc, char** argv);

}  // namespace inicio
