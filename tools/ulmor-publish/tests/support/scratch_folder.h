// A fresh folder per test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ulmor::publish::testing {

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The path of a name inside the folder, as a native UTF-8 text.
    [[nodiscard]] std::string operator/(std::string_view name) const;

    // Writes a file (parent folders included) and returns its path.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::filesystem::path path_;
};

[[nodiscard]] std::string readAll(const std::string& path);
[[nodiscard]] bool exists(const std::string& path);

}  // namespace ulmor::publish::testing
