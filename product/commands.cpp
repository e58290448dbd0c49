#include "core/lib.hpp"
#include "product/lib.hpp"

namespace duskreel_lib {

ferrow_core::CommandTable command_table() {
  auto table = ferrow_core::core_commands();
  return table;
}

}  // namespace duskreel_lib
