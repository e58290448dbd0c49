// Writes the command table's names, kinds and arguments as JSON: the build keeps it beside the
// programs, where the pages' tests hold their command wrappers against it.
#include <iostream>

#include "product/lib.hpp"

int main() {
  std::cout << duskreel_lib::command_table().describe().dump(2) << '\n';
  return std::cout ? 0 : 1;
}
