// Writes the command table's description as JSON: commands with their argument types, the events
// sent to the pages, the shared settings and the jobs. The build keeps it beside the programs; the
// pages' build makes its types and constants from it and their tests hold their calls against it.
#include <iostream>

#include "product/lib.hpp"

int main() {
  std::cout << duskreel_lib::command_table().describe().dump(2) << '\n';
  return std::cout ? 0 : 1;
}
