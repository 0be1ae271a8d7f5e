// A private folder for work that must not touch the CDN folder before every
// check has passed, removed with everything in it when it goes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace ulmor::publish {

class ScratchFolder {
public:
    // Made inside `base` (the system's temporary folder when empty).
    [[nodiscard]] static Result<ScratchFolder> create(std::string_view base = {});

    ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    ScratchFolder& operator=(ScratchFolder&&) = delete;
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    ~ScratchFolder();

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    [[nodiscard]] std::string at(std::string_view name) const;

private:
    explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

}  // namespace ulmor::publish
