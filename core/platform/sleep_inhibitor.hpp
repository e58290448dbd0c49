#pragma once
// Holding off idle and suspend (keep-awake).
namespace ferrow_core::platform {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;
  // On holds off idle and suspend until off. Any thread.
  virtual void inhibit_sleep(bool on) = 0;
};

}  // namespace ferrow_core::platform
