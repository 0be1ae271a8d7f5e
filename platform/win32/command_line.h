// Windows command lines: the arguments of a new process travel as one text,
// which the C runtime's parser splits again.
#pragma once

#include <string>

namespace ulmor::platform::win32 {

// One argument as that parser reads it back: as it is unless empty or holding
// a blank or a quote, else in quotes, with the backslashes before a quote
// (or before the closing one) doubled.
[[nodiscard]] std::wstring quoteArgument(const std::wstring& arg);

}  // namespace ulmor::platform::win32
