#include "platform/code_signature.h"

#include <gtest/gtest.h>

#include "platform/own_executable.h"

namespace ulmor::platform {
namespace {

// The test programs are never signed: on Windows the file is read and
// found without a signature, as on POSIX, where none exists.
TEST(CodeSignature, AnUnsignedProgramCarriesNone) {
    auto self = ownExecutable();
    ASSERT_TRUE(self) << self.error().text();
    auto signature = readCodeSignature(*self);
    ASSERT_TRUE(signature) << signature.error().text();
    EXPECT_FALSE(signature->present);
    EXPECT_FALSE(signature->trusted);
    EXPECT_EQ(signature->signer, "");
    EXPECT_FALSE(readCodeSignature(*self + ".missing"));
}

}  // namespace
}  // namespace ulmor::platform
