#include "platform/process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/system_error.h"

extern char** environ;

namespace ulmor::platform {

namespace {

// What the child reports through the status pipe when a step fails.
struct ChildFailure {
    int step;  // 1: chdir, 2: exec
    int code;
};

[[noreturn]] void childFail(int pipeFd, int step) {
    const ChildFailure failure{step, errno};
    (void)!::write(pipeFd, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

Status startDetached(std::string_view executable, std::string_view directory) {
    const std::string exe(executable);
    const std::string dir(directory);
    if (exe.find('\0') != std::string::npos) return fail(fileError("fork/exec", exe, EINVAL));
    if (dir.find('\0') != std::string::npos) return fail(fileError("chdir", dir, EINVAL));

    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) return fail(fileError("fork/exec", exe, errno));
    char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) {
        const int code = errno;
        ::close(status[0]);
        ::close(status[1]);
        return fail(fileError("fork/exec", exe, code));
    }
    if (pid == 0) {
        ::close(status[0]);
        // The child keeps nothing of ours: every descriptor above the
        // standard three closes on exec, the status pipe included.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0) childFail(status[1], 2);
        for (int fd = 0; fd < 3; ++fd) {
            if (::dup2(null, fd) < 0) childFail(status[1], 2);
        }
        if (null > 2) ::close(null);
        // The client gets the default SIGPIPE, not the launcher's ignored one.
        (void)::signal(SIGPIPE, SIG_DFL);
        if (::chdir(dir.c_str()) != 0) childFail(status[1], 1);
        ::execve(exe.c_str(), argv, environ);
        childFail(status[1], 2);
    }
    ::close(status[1]);
    ChildFailure failure{};
    ssize_t n = 0;
    do {
        n = ::read(status[0], &failure, sizeof failure);
    } while (n < 0 && errno == EINTR);
    ::close(status[0]);
    if (n != static_cast<ssize_t>(sizeof failure)) return {};  // exec succeeded: the pipe closed
    (void)::waitpid(pid, nullptr, 0);
    if (failure.step == 1) return fail(fileError("chdir", dir, failure.code));
    return fail(fileError("fork/exec", exe, failure.code));
}

}  // namespace ulmor::platform
