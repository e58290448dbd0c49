/*
 * Starts the desktop program by joining the spec, the context and the command table and handing
 * them to the core.
 */
#include "product/lib.hpp"

#include <cstdio>
#include <exception>

#include "core/start/run.hpp"

namespace duskreel_lib {

int run(int argc, char** argv, const std::filesystem::path& local_service) {
  auto spec = make_app_spec();
  spec.local_service_program = local_service;
  ferrow_core::Context context;
  try {
    // Missing page assets throw here, ending the start with 101 before the core runs.
    context = make_context();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "creation of the generated application context panicked: %s\n", e.what());
    return 101;
  }
  return ferrow_core::run(std::move(spec), std::move(context), command_table(), argc, argv);
}

}  // namespace duskreel_lib
