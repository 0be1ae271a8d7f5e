// A fresh folder for one test, removed with everything in it afterwards.
#pragma once

#include <string>
#include <string_view>

namespace ulmor::testing {

class TestDir {
public:
    // Made in the working folder, named after the running test.
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    // The path of a name inside the folder ("/" between segments).
    [[nodiscard]] std::string operator/(std::string_view name) const;

    // Writes a file (mode 0644), making its missing folders, and returns its
    // path.
    std::string write(std::string_view name, std::string_view content) const;

private:
    std::string path_;
};

}  // namespace ulmor::testing
