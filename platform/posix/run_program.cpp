#include "platform/run_program.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "platform/system_error.h"

extern char** environ;

namespace ulmor::platform {

Result<int> runProgram(std::string_view program, std::span<const std::string> args) {
    const std::string name(program);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& arg : args) {
        if (arg.find('\0') != std::string::npos) return fail(fileError("fork/exec", name, EINVAL));
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp reports a missing program as its own result, not the child's.
    if (const int code = ::posix_spawnp(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ); code != 0) {
        return fail(fileError("fork/exec", name, code));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(fileError("wait", name, errno));
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace ulmor::platform
