// Owning handles for libgcrypt's objects, for this library's own files: each
// releases its object with the matching libgcrypt call.
#pragma once

#include <gcrypt.h>

#include <memory>
#include <type_traits>

namespace ulmor::crypto {

template <class Handle, auto Release>
struct Releaser {
    void operator()(Handle handle) const noexcept { Release(handle); }
};

template <class Handle, auto Release>
using Owned = std::unique_ptr<std::remove_pointer_t<Handle>, Releaser<Handle, Release>>;

using Mpi = Owned<gcry_mpi_t, gcry_mpi_release>;
using Point = Owned<gcry_mpi_point_t, gcry_mpi_point_release>;
using Context = Owned<gcry_ctx_t, gcry_ctx_release>;
using Digest = Owned<gcry_md_hd_t, gcry_md_close>;
using Sexp = Owned<gcry_sexp_t, gcry_sexp_release>;

}  // namespace ulmor::crypto
