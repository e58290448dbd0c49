#pragma once
// The application's windows: one GTK window with one web view per window definition.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/base/context.hpp"
#include "core/backends/gtk/gtk_placement.hpp"
#include "core/platform/window_host.hpp"

namespace ferrow_core::platform::gtk {

struct WindowHooks {
  // Asked when the user closes a window; false keeps it.
  std::function<bool(const std::string& label)> allow_close;
  // Opens an address outside the app (links that ask for a new window).
  std::function<void(const std::string& url)> open_external;
};

class GtkWindowHost final : public WindowHost {
 public:
  GtkWindowHost();
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // What the windows are made with; before create().
  void attach(GtkApplication* app, WebKitWebContext* context, PlacementStore& placement, WindowHooks hooks);
  // Creates every window hidden and starts loading its page. The first window's web view starts
  // the web process; the others are related to it and share that process.
  void create(const std::vector<WindowDef>& definitions);
  // Pages wait to load between these two calls.
  void hold_pages() { pages_held_ = true; }
  void release_pages();

  std::optional<std::string> label_of(WebKitWebView* view) const;

  bool has_window(const std::string& label) override;
  void show(const std::string& label) override;
  void hide(const std::string& label) override;
  void unminimize(const std::string& label) override;
  void focus(const std::string& label) override;
  std::optional<bool> is_visible(const std::string& label) override;
  std::optional<bool> is_focused(const std::string& label) override;
  void on_focus_lost(const std::string& label, std::function<void()> fn) override;
  void start_drag(const std::string& label) override;
  // Runs the page's dispatch in every window, on the main thread.
  void emit(const std::string& event, const std::string& payload_json) override;

  // Writes the size and position of every visible window.
  void save_placements();

 private:
  struct Window;

  Window* find(const std::string& label) const;
  void build(const WindowDef& definition, WebKitWebView* related);
  void load_first_page();
  void load_page(Window& window);
  void restore_placement(Window& window);
  void remember_placement(Window& window);
  void schedule_save(Window& window);
  void forget(const std::string& label);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_configure(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer data);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data);
  static void on_uri_changed(WebKitWebView* view, GParamSpec* spec, gpointer data);

  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  PlacementStore* placement_ = nullptr;
  WindowHooks hooks_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::string first_label_;  // the window whose page loads first
  bool pages_held_ = false;
};

}  // namespace ferrow_core::platform::gtk
