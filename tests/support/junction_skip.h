// Wine 8 cannot make junctions: FSCTL_SET_REPARSE_POINT answers
// ERROR_NOT_SUPPORTED there. A test whose step makes one stops at that step
// as skipped, saying why, and never passes silently.
#pragma once

#include <gtest/gtest.h>

#include "base/error.h"

namespace ulmor::testing {

inline constexpr long kWineNoJunctions = 50;  // ERROR_NOT_SUPPORTED

}  // namespace ulmor::testing

// Asserts that the Status expression succeeded, or skips the test when it
// failed only because this system makes no junctions.
#define ASSERT_OK_OR_SKIP_WITHOUT_JUNCTIONS(status)                                                           \
    do {                                                                                                      \
        const ::ulmor::Status junctionStatus_ = (status);                                                     \
        if (!junctionStatus_ && junctionStatus_.error().systemCode() == ::ulmor::testing::kWineNoJunctions) { \
            GTEST_SKIP() << "this system cannot make junctions (Wine answers ERROR_NOT_SUPPORTED): "          \
                         << junctionStatus_.error().text();                                                   \
        }                                                                                                     \
        ASSERT_TRUE(junctionStatus_) << junctionStatus_.error().text();                                       \
    } while (0)
