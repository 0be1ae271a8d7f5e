#include "tools/ulmor-publish/tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

namespace ulmor::publish::testing {

ScratchFolder::ScratchFolder() {
    std::random_device random;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = info != nullptr ? std::string(info->name()) : "test";
    std::string clean;
    for (const char c : name) clean.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    path_ = std::filesystem::temp_directory_path() / ("publish-" + clean + "-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchFolder::operator/(std::string_view name) const {
    return (path_ / std::filesystem::path(std::u8string(name.begin(), name.end()))).make_preferred().string();
}

std::string ScratchFolder::write(std::string_view name, std::string_view content) const {
    const std::string target = *this / name;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path());
    std::ofstream out(target, std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return target;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace ulmor::publish::testing
