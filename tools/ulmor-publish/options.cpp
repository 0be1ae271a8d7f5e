#include "tools/ulmor-publish/options.h"

#include <algorithm>

namespace ulmor::publish {

namespace {

const OptionRule* findRule(std::span<const OptionRule> rules, std::string_view name) {
    const auto it = std::ranges::find(rules, name, &OptionRule::name);
    return it == rules.end() ? nullptr : &*it;
}

}  // namespace

Result<Options> Options::parse(std::span<const std::string> args, std::span<const OptionRule> rules,
                               std::size_t maxOperands) {
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || arg == "-" || !arg.starts_with("-")) {
            if (options.operands_.size() == maxOperands) return fail("unexpected argument " + std::string(arg));
            options.operands_.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (!arg.starts_with("--")) return fail("unknown option " + std::string(arg));
        std::string_view name = arg.substr(2);
        std::optional<std::string> value;
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = std::string(name.substr(eq + 1));
            name = name.substr(0, eq);
        }
        const OptionRule* rule = findRule(rules, name);
        if (rule == nullptr) return fail("unknown option --" + std::string(name));
        if (rule->flag && value) return fail("option --" + std::string(name) + " takes no value");
        if (rule->flag) value = "";
        if (!value) {
            if (i + 1 == args.size()) return fail("option --" + std::string(name) + " needs a value");
            value = args[++i];
        }
        auto& values = options.values_[std::string(name)];
        if (!values.empty() && !rule->repeatable) return fail("option --" + std::string(name) + " given twice");
        values.push_back(std::move(*value));
    }
    return options;
}

std::optional<std::string> Options::get(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second.front();
}

Result<std::string> Options::require(std::string_view name) const {
    if (auto value = get(name)) return *std::move(value);
    return fail("missing --" + std::string(name));
}

std::vector<std::string> Options::all(std::string_view name) const {
    const auto it = values_.find(name);
    if (it == values_.end()) return {};
    return it->second;
}

}  // namespace ulmor::publish
