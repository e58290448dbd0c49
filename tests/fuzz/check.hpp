#pragma once
// What a fuzz target asserts: a broken property ends the run at once, under libFuzzer (which keeps
// the input) and in the replay tests alike.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

[[noreturn]] inline void fail(std::string_view what) {
  std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

}  // namespace fuzz
