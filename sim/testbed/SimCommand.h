#pragma once
// The command a simulator runs beside its device ("sim [options] -- COMMAND ARGS..."):
// it gets the simulator's environment (the test bed, the control socket) and the signals
// the simulator blocked for itself unblocked again.
#include <csignal>
#include <sys/types.h>
#include <vector>

// Starts the command; answers its process id, or -1 (with a message) when it could not
// be started.
pid_t StartCommand(const std::vector<char*>& command, const sigset_t& blocked);

// The exit status of an ended command as a shell reports it (128 + signal when a signal
// ended it).
int CommandStatus(int waitStatus);
