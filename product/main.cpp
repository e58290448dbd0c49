#include <iostream>

#include "product/cli.hpp"
#include "product/lib.hpp"

int main(int argc, char** argv) {
  // These options end before the program starts, so they never reach a running instance.
  if (auto code = duskreel_lib::cli::run(std::vector<std::string>(argv, argv + argc), std::cout, std::cerr))
    return *code;
  return duskreel_lib::run(argc, argv);
}
