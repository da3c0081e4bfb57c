/*
 * Spawns a helper program with posix_spawn, its standard input and output joined to two pipes held
 * by the parent. Output read but not yet handed out is kept in a pending buffer shared by readLine
 * and finish, so text read past one line waits for the next call. Both methods poll the output
 * against a deadline. finish closes the input, drains the output, then reaps the child or kills it
 * once the deadline passes. The destructor kills and reaps whatever is still running.
 */
#include "updates/ChildProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace updatestest {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped to 0 so that poll returns at once, since a negative timeout would make it wait forever.
int remainingMs(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to two system folders.
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        const auto candidate = folder + "/" + name;
        // Empty entries are skipped instead of being read as the current folder; the first
        // executable match wins.
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

ChildProgram::ChildProgram(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    // On any failure pid and the descriptors stay -1, so started() is false and finish returns -1.
    if (arguments.empty() || pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin becomes the read end of in and its stdout the write end of out; dup2
    // clears O_CLOEXEC only on 0 and 1, so the original pipe descriptors close in the child.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path, such as one from
    // findProgram.
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid = child;
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes the child's ends so that output reaches end-of-file once the child exits.
    close(in[0]);
    close(out[1]);
    input = in[1];
    output = out[0];
}

ChildProgram::~ChildProgram() {
    // Closing input first lets the child see end-of-file; kill and waitpid then reap it so no
    // zombie is left.
    if (input >= 0) close(input);
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (output >= 0) close(output);
}

bool ChildProgram::readLine(std::string& line, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        pollfd p{output, POLLIN, 0};
        // A timeout, a poll error or a missing descriptor all give false; pending keeps any
        // partial line.
        if (output < 0 || poll(&p, 1, remainingMs(end)) <= 0) return false;
        char buffer[512];
        const auto n = read(output, buffer, sizeof(buffer));
        // A read of 0 is end of output.
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int ChildProgram::finish(std::string& rest, int timeoutMs) {
    if (input >= 0) {
        // Setting input to -1 keeps the destructor from closing it a second time.
        close(input);
        input = -1;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[512];
    for (;;) {
        pollfd p{output, POLLIN, 0};
        // Reads until end of output or the deadline; rest gets everything, including text readLine
        // had already buffered.
        if (output < 0 || poll(&p, 1, remainingMs(end)) <= 0) break;
        const auto n = read(output, buffer, sizeof(buffer));
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    rest = pending;
    pending.clear();
    if (pid <= 0) return -1;
    int status = 0;
    // Checks for exit every 10 ms against the same deadline as reading; after it the child is
    // killed and -1 returned.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (remainingMs(end) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
            return -1;
        }
        usleep(10000);
    }
    pid = -1;
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace updatestest
