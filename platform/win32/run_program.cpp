/*
 * Starts another program and waits for it, in one of two ways. runProgram lets the child use this
 * process's own standard handles and returns just its exit code. runForOutput gives the child a
 * pipe through ChildStreams, polls it with drain until the child exits or the deadline passes, and
 * returns the bytes kept together with the exit code. Its order matters: open the streams, create
 * the process, give up the parent's writing end, then read.
 */
#include "platform/run_program.h"

#include <algorithm>
#include <memory>

#include "platform/system_error.h"
#include "platform/win32/command_line.h"
#include "platform/win32/windows_api.h"

namespace ulmor::platform {

namespace {

// Windows passes a child one single string, so each piece is quoted on its own and joined by a
// space; the program's name comes first, as the child's argument zero.
std::wstring commandLineOf(const std::string& name, std::span<const std::string> args) {
    std::wstring commandLine = win32::quoteArgument(win32::wide(name));
    for (const std::string& arg : args) commandLine += L' ' + win32::quoteArgument(win32::wide(arg));
    return commandLine;
}

// Whatever the pipe holds now, without blocking; false once it is broken
// (the child and every copy of its end are gone).
bool drain(HANDLE pipe, std::size_t limit, std::string& output) {
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buffer[4096];
        DWORD n = 0;
        // Asking for no more than the peek reported keeps ReadFile from blocking on an anonymous
        // pipe.
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) return false;
        // Bytes past the limit are still read but dropped, so a talkative child does not stall on
        // a full pipe. With limit 100 and 90 bytes held, room is 10; from then on it is 0 and
        // append adds nothing.
        const std::size_t room = limit - std::min(limit, output.size());
        output.append(buffer, std::min<std::size_t>(n, room));
    }
}

// The child's standard streams: input and error on the null device, output
// into the pipe; those two handles are all it inherits.
class ChildStreams {
public:
    Status open(const std::string& name) {
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        null_ =
            win32::KernelHandle(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!null_) return fail(fileError("fork/exec", name, lastSystemError()));
        HANDLE read = nullptr;
        HANDLE write = nullptr;
        if (!::CreatePipe(&read, &write, &inheritable, 0)) return fail(fileError("fork/exec", name, lastSystemError()));
        read_ = win32::KernelHandle(read);
        write_ = win32::KernelHandle(write);
        // CreatePipe made both ends inheritable through the shared attributes; the reading end
        // belongs to this process alone.
        if (!::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0)) {
            return fail(fileError("fork/exec", name, lastSystemError()));
        }
        // The first call has no list to fill and fails by design; it is made for the byte count it
        // leaves in size, which the allocation below uses.
        SIZE_T size = 0;
        (void)::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        attributes_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
        if (!::InitializeProcThreadAttributeList(attributes_, 1, 0, &size)) {
            // The destructor deletes the list whenever this pointer is set, so it has to be null
            // when initialization failed.
            attributes_ = nullptr;
            return fail(fileError("fork/exec", name, lastSystemError()));
        }
        inherited_[0] = null_.get();
        inherited_[1] = write_.get();
        if (!::UpdateProcThreadAttribute(attributes_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         static_cast<void*>(inherited_), sizeof inherited_, nullptr, nullptr)) {
            return fail(fileError("fork/exec", name, lastSystemError()));
        }
        // The size is that of the extended structure, which is how CreateProcessW accepts the
        // attribute list behind the plain STARTUPINFOW.
        startup_.StartupInfo.cb = sizeof startup_;
        startup_.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup_.StartupInfo.hStdInput = null_.get();
        startup_.StartupInfo.hStdOutput = write_.get();
        startup_.StartupInfo.hStdError = null_.get();
        startup_.lpAttributeList = attributes_;
        return {};
    }
    ChildStreams() = default;
    // The attribute list points at inherited_ and startup_ at the list, so a copy would refer to
    // another object's memory and delete the same list twice.
    ChildStreams(const ChildStreams&) = delete;
    ChildStreams& operator=(const ChildStreams&) = delete;
    ~ChildStreams() {
        if (attributes_ != nullptr) ::DeleteProcThreadAttributeList(attributes_);
    }
    STARTUPINFOW* startup() { return &startup_.StartupInfo; }
    // Only the child keeps the writing end: the pipe breaks when it exits.
    void started() { write_.reset(); }
    [[nodiscard]] HANDLE output() const { return read_.get(); }

private:
    win32::KernelHandle null_;
    win32::KernelHandle read_;
    win32::KernelHandle write_;
    // The attribute list stores this array's address, not its contents, so the array must outlive
    // the CreateProcessW call; a local in open would not.
    HANDLE inherited_[2]{};
    std::unique_ptr<unsigned char[]> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
    STARTUPINFOEXW startup_{};
};

}  // namespace

Result<int> runProgram(std::string_view program, std::span<const std::string> args) {
    const std::string name(program);
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring commandLine = commandLineOf(name, args);

    // The standard handles are inherited as they are, so the helper's output
    // reaches the same console or files as ours.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // With no application name given, Windows takes the program from the first token of the
    // command line and searches for it.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                          nullptr, &startup, &process)) {
        return fail(fileError("fork/exec", name, lastSystemError()));
    }
    const win32::KernelHandle thread(process.hThread);
    const win32::KernelHandle child(process.hProcess);
    DWORD code = 0;
    if (::WaitForSingleObject(child.get(), INFINITE) != WAIT_OBJECT_0 || !::GetExitCodeProcess(child.get(), &code)) {
        return fail(fileError("wait", name, lastSystemError()));
    }
    // Codes above the int range turn negative: an access violation, 0xC0000005, comes back as
    // -1073741819.
    return static_cast<int>(code);
}

Result<ProgramOutput> runForOutput(std::string_view program, std::span<const std::string> args,
                                   std::chrono::milliseconds timeout, std::size_t limit) {
    const std::string name(program);
    const std::wstring application = win32::wide(name);
    std::wstring commandLine = commandLineOf(name, args);
    ChildStreams streams;
    if (auto opened = streams.open(name); !opened) return fail(opened.error());
    PROCESS_INFORMATION process{};
    // Naming the application separately means no search along PATH. Handle inheritance must be on
    // for the handle list to work, and the list then narrows it to two.
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                          EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                          streams.startup(), &process)) {
        return fail(fileError("fork/exec", name, lastSystemError()));
    }
    const win32::KernelHandle thread(process.hThread);
    const win32::KernelHandle child(process.hProcess);
    streams.started();

    // An anonymous pipe cannot be read with a timeout: it is looked at while
    // the child runs, and drained once it has ended.
    ProgramOutput result;
    // The clock starts after the child does. A timeout of zero skips the loop altogether, and the
    // child is ended at once.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        (void)drain(streams.output(), limit, result.output);
        // This wait also paces the polling: up to 10 ms between two looks at the pipe, and an
        // immediate return once the child exits.
        ended = ::WaitForSingleObject(child.get(), 10) == WAIT_OBJECT_0;
    }
    // Termination is asynchronous, hence the second wait before returning. Output gathered so far
    // is discarded with the error.
    if (!ended) {
        (void)::TerminateProcess(child.get(), 1);
        (void)::WaitForSingleObject(child.get(), INFINITE);
        return fail(name + " did not finish within " + std::to_string(timeout.count()) + " ms");
    }
    (void)drain(streams.output(), limit, result.output);
    DWORD code = 0;
    if (!::GetExitCodeProcess(child.get(), &code)) return fail(fileError("wait", name, lastSystemError()));
    result.status = static_cast<int>(code);
    return result;
}

}  // namespace ulmor::platform
