/*
 * Supplies the version text the build sets; compiling stops without it.
 */
#include "product/identity.hpp"

#ifndef DUSKREEL_VERSION
#error "DUSKREEL_VERSION must be set by the build"
#endif

namespace duskreel_lib::identity {

std::string_view version() { return DUSKREEL_VERSION; }

}  // namespace duskreel_lib::identity
