#pragma once
// Keep-awake: while on, one thread holds off idle and suspend; off releases it.
namespace ferrow_core {

namespace platform {
class SleepInhibitor;
}

// Off waits until the inhibition is released; the program turns it off before the shell ends.
void keep_awake(platform::SleepInhibitor& inhibitor, bool on);

}  // namespace ferrow_core
