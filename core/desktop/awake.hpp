#pragma once
// Keep-awake: while on, one thread holds off idle and suspend; off releases it.
namespace ferrow_core {

namespace platform {
class SleepInhibitor;
}

void keep_awake(platform::SleepInhibitor& inhibitor, bool on);

}  // namespace ferrow_core
