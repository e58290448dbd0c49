// A small program on the desktop shell with its own two pages: it answers the pages' calls in the
// ways a real command table does (at once, later from another thread, with a failure, never) and
// prints every call it receives, so that tests can see what the pages sent and got back.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/context.hpp"
#include "core/base/log.hpp"
#include "core/net/endpoint.hpp"
#include "core/platform/backend.hpp"
#include "core/platform/event_loop.hpp"
#include "core/platform/window_host.hpp"

namespace probe {
std::span<const ferrow_core::Asset> pages();
}

namespace {

using nlohmann::json;
using ferrow_core::platform::Reply;

std::mutex out_mutex;

void print(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

ferrow_core::Context make_context(const std::string& csp) {
  ferrow_core::Context context;
  context.product_name = "Probe";
  context.version = "1";
  context.identifier = "com.ferrow.duskreel.probe";
  ferrow_core::WindowDef main;
  main.label = "main";
  main.title = "Probe";
  main.page = "index.html";
  main.size = {420, 300};
  main.background = 0x204020;
  ferrow_core::WindowDef widget;
  widget.label = "upnext";
  widget.title = "Probe widget";
  widget.page = "upnext.html";
  widget.size = {300, 200};
  widget.resizable = false;
  widget.decorations = false;
  widget.background = 0x402020;
  context.windows = {main, widget};
  context.csp = csp;
  context.assets = probe::pages();
  return context;
}

}  // namespace

int main(int argc, char** argv) {
  // --csp <policy> replaces the strict policy; every other argument goes to the shell.
  std::string csp = "default-src 'self'; script-src 'self'; img-src 'self' https:; connect-src 'self' ipc:";
  std::vector<char*> shell_args;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) == "--csp" && i + 1 < argc) csp = argv[++i];
    else shell_args.push_back(argv[i]);
  }
  ferrow_core::log::init();
  const auto context = make_context(csp);
  auto backend = ferrow_core::platform::make_backend(static_cast<int>(shell_args.size()), shell_args.data());
  auto& windows = backend->windows();

  std::mutex booted_mutex;
  std::set<std::string> booted;
  ferrow_core::platform::BuildConfig config;
  config.context = &context;
  // The service as the program finds it; nothing listens at the fallback.
  const auto service = ferrow_core::find_service({}, "https://127.0.0.1:9");
  const std::string service_base = service.base;
  config.service_base = service_base;
  config.service_ca_file = service.ca_file;
  config.allow_close = [](const std::string&) { return true; };
  config.on_invoke = [&](const std::string& label, const std::string& command, const std::string& body, Reply reply) {
    print("call " + label + " " + command + " " + body);
    const auto args = json::parse(body, nullptr, false);
    if (command == "echo") {
      // Answered later from a worker thread, as an asynchronous command is.
      const int n = args.value("n", 0);
      std::thread([reply, n] { reply(true, json{{"n", n + 1}}.dump()); }).detach();
    } else if (command == "fail") {
      reply(false, json("it failed").dump());
    } else if (command == "service") {
      reply(true, json(service_base).dump());
    } else if (command == "silent") {
      // Never answered: the shell must still end the request.
    } else if (command == "report") {
      print("report " + label + " " + body);
      reply(true, "null");
      if (args.value("what", "") != "boot") return;
      std::lock_guard lock(booted_mutex);
      booted.insert(label);
      // Once both pages are up, an event from a worker thread goes to every page.
      if (booted.size() == 2) std::thread([&windows] { windows.emit("ping", R"({"n":7})"); }).detach();
    } else {
      reply(false, json("unknown command").dump());
    }
  };

  if (auto built = backend->build(std::move(config)); !built) {
    std::cerr << "probe: " << built.error() << std::endl;
    return 1;
  }
  return backend->loop().run([&] {
    windows.show("main");
    windows.show("upnext");
    print("ready");
  });
}
