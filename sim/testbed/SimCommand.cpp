/*
 * Forks and execs a command with the signals in `blocked` unblocked in the child, and turns a wait
 * status into a shell-style exit code.
 */
#include "sim/testbed/SimCommand.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

pid_t StartCommand(const std::vector<char*>& command, const sigset_t& blocked) {
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return -1;
    }
    if (child == 0) {
        pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
        std::vector<char*> args(command);
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    return child;
}

int CommandStatus(int waitStatus) {
    // For example, a command ended by SIGTERM (15) reports 143.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}
