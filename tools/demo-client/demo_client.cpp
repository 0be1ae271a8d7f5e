// A stand-in for the game client, installed as "Ulmor.exe" by the demo and
// the end-to-end tests. The launcher starts it with its streams on the null
// device, so it reports what it finds in "client-report.txt" in its working
// directory (the release folder):
//   cwd <path>              where it was started
//   arguments <n>           arguments besides its own path (the launcher passes none)
//   update-lock free|busy   whether it could take the release root's update lock
//                           within ten seconds (a client that inherited the
//                           launcher's handle never could)
//   identity present|missing  pellix/vesk/vesk.key and vesk.crt
//   settings present|absent   Dravon.ini
//   data <line count>|absent  after appending one line to data/visits.log
//
// `ulmor-demo-client --hold-lock install|update PATH SECONDS` instead takes a
// lock file the way the launcher does, prints "held" and keeps it: tests use
// it to make a launcher find its installation busy.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/fs.h"
#include "platform/lock_file.h"
#include "platform/startup.h"

namespace ulmor::demo {

namespace {

using platform::joinPath;

bool exists(const std::string& path) { return platform::lookup(path).has_value(); }

bool updateLockFreeWithin(const std::string& lockPath, std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    do {
        if (auto lock = platform::LockFile::acquire(lockPath, platform::LockFile::Kind::Update)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string visitData(const std::string& data) {
    if (!exists(data)) return "absent";
    const std::string log = joinPath({data, "visits.log"});
    std::string lines = platform::readFile(log).value_or("");
    lines += "visit\n";
    if (!platform::writeFile(log, lines, 0600)) return "unwritable";
    std::size_t count = 0;
    for (const char c : lines) count += c == '\n' ? 1 : 0;
    return std::to_string(count);
}

int report(std::size_t arguments) {
    const std::string cwd = platform::absolutePath(".").value_or("?");
    std::string text = "cwd " + cwd + "\n";
    text += "arguments " + std::to_string(arguments) + "\n";
    const std::string lock = joinPath({platform::parentPath(cwd), "update.lock"});
    text +=
        std::string("update-lock ") + (updateLockFreeWithin(lock, std::chrono::seconds(10)) ? "free" : "busy") + "\n";
    const bool identity =
        exists(joinPath({cwd, "pellix", "vesk", "vesk.key"})) && exists(joinPath({cwd, "pellix", "vesk", "vesk.crt"}));
    text += std::string("identity ") + (identity ? "present" : "missing") + "\n";
    text += std::string("settings ") + (exists(joinPath({cwd, "Dravon.ini"})) ? "present" : "absent") + "\n";
    text += "data " + visitData(joinPath({cwd, "data"})) + "\n";
    // Written whole under another name first, so a reader never sees half a report.
    const std::string partial = joinPath({cwd, "client-report.txt.partial"});
    if (!platform::writeFile(partial, text, 0600)) return 1;
    return platform::rename(partial, joinPath({cwd, "client-report.txt"})) ? 0 : 1;
}

int holdLock(const std::vector<std::string>& args) {
    const auto kind = args[2] == "install" ? platform::LockFile::Kind::Installation : platform::LockFile::Kind::Update;
    auto lock = platform::LockFile::acquire(args[3], kind);
    if (!lock) {
        platform::writeStderr(lock.error().text() + "\n");
        return 1;
    }
    platform::writeStdout("held\n");
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[4])));
    return 0;
}

int demoMain(const std::vector<std::string>& args) {
    if (args.size() == 5 && args[1] == "--hold-lock") return holdLock(args);
    return report(args.empty() ? 0 : args.size() - 1);
}

}  // namespace

}  // namespace ulmor::demo

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return ulmor::demo::demoMain(ulmor::platform::argumentsFromWide(argc, argv)); }
#else
int main(int argc, char** argv) { return ulmor::demo::demoMain(std::vector<std::string>(argv, argv + argc)); }
#endif
