#pragma once
// Keep-awake: while on, one thread holds off idle and suspend; off releases it.
namespace ferrow_core {

class App;
class CommandTable;

void keep_awake(App& app, bool on);
// The command keep_awake.
CommandTable awake_commands();

}  // namespace ferrow_core
