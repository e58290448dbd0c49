#pragma once

namespace duskreel_service {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // an upstream, a key, the store or the network failed
inline constexpr int kExitUsage = 2;    // the command line or the configuration is wrong

}  // namespace duskreel_service
