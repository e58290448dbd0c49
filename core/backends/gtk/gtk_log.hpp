// The desktop shell's log, written to by the files of this backend.
#pragma once

#include "core/base/log.hpp"

namespace ferrow_core::platform::gtk {

inline auto logger() { return log::get("ferrow_core::shell"); }

}  // namespace ferrow_core::platform::gtk
