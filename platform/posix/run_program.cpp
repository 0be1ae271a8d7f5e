/*
 * Runs another program and waits for it, either sharing this process's standard streams or with
 * its output captured under a time and size limit. Both entry points build the argument vector
 * first, spawn the child, then reap it through the same wait helper. The capturing one reads a
 * pipe to its end or the deadline before it waits, and kills the child if time ran out.
 */
#include "platform/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/system_error.h"

extern char** environ;

namespace ulmor::platform {

namespace {

// The argument vector of `name` and `args`; false for an argument that no C
// string can carry.
bool argumentVector(const std::string& name, std::span<const std::string> args, std::vector<char*>& argv) {
    // The vector borrows its pointers, so name and args must outlive the spawn call. On false it
    // has no closing null and must not be used.
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& arg : args) {
        if (arg.find('\0') != std::string::npos) return false;
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    return true;
}

Result<int> waitFor(pid_t pid, const std::string& name) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(fileError("wait", name, errno));
    }
    // Death by a signal is folded into the exit status as shells do it: SIGKILL, 9, gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

// Reads the pipe to its end; false when the deadline came first.
bool readUntil(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit, std::string& output) {
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remainder is cut to whole milliseconds, so less than one left counts as expired. It
        // is computed afresh on each pass, which keeps interrupted polls and steady output from
        // extending the deadline.
        if (left.count() <= 0) return false;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        if (ready < 0) return true;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        // Output past the limit is read and dropped, so the child never blocks on a full pipe.
        // With a limit of 5000 and two reads of 4096, the second appends 904 bytes and later ones
        // none.
        const std::size_t room = limit - std::min(limit, output.size());
        output.append(buffer, std::min(static_cast<std::size_t>(n), room));
    }
}

// The child's standard streams: input and error on the null device, output
// into the pipe.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    explicit SpawnActions(int outputFd) {
        (void)::posix_spawn_file_actions_init(&actions);
        (void)::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        (void)::posix_spawn_file_actions_adddup2(&actions, outputFd, 1);
        (void)::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    ~SpawnActions() { (void)::posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

}  // namespace

Result<int> runProgram(std::string_view program, std::span<const std::string> args) {
    const std::string name(program);
    std::vector<char*> argv;
    if (!argumentVector(name, args, argv)) return fail(fileError("fork/exec", name, EINVAL));

    pid_t pid = 0;
    // posix_spawnp reports a missing program as its own result, not the child's.
    if (const int code = ::posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ); code != 0) {
        return fail(fileError("fork/exec", name, code));
    }
    return waitFor(pid, name);
}

Result<ProgramOutput> runForOutput(std::string_view program, std::span<const std::string> args,
                                   std::chrono::milliseconds timeout, std::size_t limit) {
    const std::string name(program);
    std::vector<char*> argv;
    if (!argumentVector(name, args, argv)) return fail(fileError("fork/exec", name, EINVAL));
    int pipeFds[2];
    // Both ends close on exec; the child keeps only the copy that dup2 places on descriptor 1.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return fail(fileError("fork/exec", name, errno));

    pid_t pid = 0;
    int code = 0;
    {
        const SpawnActions streams(pipeFds[1]);
        // No PATH search here, unlike runProgram: a bare name is looked up in the working
        // directory.
        code = ::posix_spawn(&pid, name.c_str(), &streams.actions, nullptr, argv.data(), environ);
    }
    ::close(pipeFds[1]);
    if (code != 0) {
        ::close(pipeFds[0]);
        return fail(fileError("fork/exec", name, code));
    }
    ProgramOutput result;
    // The parent's own write end has to be closed by now, or the read would never see the end of
    // the pipe.
    const bool ended = readUntil(pipeFds[0], std::chrono::steady_clock::now() + timeout, limit, result.output);
    ::close(pipeFds[0]);
    // The kill comes before the wait, which has no timeout of its own; waiting even after a
    // timeout leaves no zombie.
    if (!ended) (void)::kill(pid, SIGKILL);
    auto status = waitFor(pid, name);
    if (!status) return fail(status.error());
    if (!ended) return fail(name + " did not finish within " + std::to_string(timeout.count()) + " ms");
    result.status = *status;
    return result;
}

}  // namespace ulmor::platform
