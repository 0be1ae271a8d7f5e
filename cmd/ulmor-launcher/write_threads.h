// How many threads write a release's files: one per core up to a cap, or
// what ULMOR_UNPACK_THREADS says (a number from 1 to the cap), so the
// install benchmark can measure how the writing scales.
#pragma once

namespace ulmor::launcher {

[[nodiscard]] unsigned writeThreads();

}  // namespace ulmor::launcher
