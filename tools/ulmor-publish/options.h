// The command line of one subcommand: options written "--name value" or
// "--name=value", flags written "--name", and plain operands ("-" among
// them). Every mistake is a
// usage error whose text says what is wrong.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ulmor::publish {

struct OptionRule {
    std::string_view name;  // without the leading "--"
    bool repeatable = false;
    bool flag = false;  // takes no value: present or not
};

class Options {
public:
    // Fails on an unknown option, a missing value, a repeated option that is
    // not repeatable, or more operands than `maxOperands`.
    [[nodiscard]] static Result<Options> parse(std::span<const std::string> args, std::span<const OptionRule> rules,
                                               std::size_t maxOperands);

    [[nodiscard]] bool has(std::string_view name) const { return values_.contains(std::string(name)); }
    // The value of an option given at most once.
    [[nodiscard]] std::optional<std::string> get(std::string_view name) const;
    // The same, failing with "missing --NAME" when absent.
    [[nodiscard]] Result<std::string> require(std::string_view name) const;
    // Every value of a repeatable option, in command-line order.
    [[nodiscard]] std::vector<std::string> all(std::string_view name) const;
    [[nodiscard]] const std::vector<std::string>& operands() const { return operands_; }

private:
    std::map<std::string, std::vector<std::string>, std::less<>> values_;
    std::vector<std::string> operands_;
};

}  // namespace ulmor::publish
