/*
 * Builds the app's GTK windows, each around one web view, and turns calls by label into GTK
 * operations. attach() comes first, then create(), whose first view shares its web process with
 * the rest. Each window has a record in windows_ whose raw address is the data of its signal
 * handlers and save timer, so both are removed before the record is freed. A page is requested
 * once: the first early, the others on show(). Moves, resizes, hiding and closing feed the
 * placement store, from which build() restores size and position.
 */
#include "core/backends/gtk/gtk_log.hpp"
#include "core/backends/gtk/gtk_window_host.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <nlohmann/json.hpp>

#include "core/base/log.hpp"
#include "core/base/text.hpp"
#include "core/backends/gtk/gobject_ptr.hpp"
#include "core/backends/gtk/gtk_main.hpp"
#include "core/backends/gtk/gtk_scheme.hpp"
#include "core/platform/opener.hpp"

namespace ferrow_core::platform::gtk {

// Held by unique_ptr, so its address stays fixed when the map changes. The GTK pointers are not
// owned; on_destroy() drops the record when the widget goes.
struct GtkWindowHost::Window {
  GtkWindowHost* owner = nullptr;
  WindowDef definition;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set at the first request, so that showing the window again does not reload the page and lose
  // its state.
  bool page_requested = false;
  std::function<void()> on_focus_lost;
  guint save_source = 0;
  // Where the window was last seen while visible; it comes back there when shown again.
  std::optional<Placement> last;

  ~Window() {
    // The timer holds this record's address; left running, it would fire on freed memory.
    if (save_source) g_source_remove(save_source);
  }
};

namespace {

constexpr guint save_delay_ms = 400;

// Only X11 lets a program read and set where its windows are.
bool positions_supported(GtkWindow* window) { return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window))); }

// Needs both coordinates set. At least 40 by 40 pixels must lie on one monitor: with a single
// 1920x1080 monitor at 0,0, a 400x300 window at x 1880, y 100 passes with an overlap 40 wide,
// while at x 1890 it fails with 30.
bool on_some_monitor(GdkDisplay* display, const Placement& placement) {
  const GdkRectangle area{*placement.x, *placement.y, placement.width, placement.height};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle monitor;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &monitor);
    GdkRectangle overlap;
    if (gdk_rectangle_intersect(&area, &monitor, &overlap) && overlap.width >= 40 && overlap.height >= 40) return true;
  }
  return false;
}

// Splits 0xRRGGBB into opaque fractions of 1: 0x336699 gives 51/255 = 0.2, 102/255 = 0.4 and
// 153/255 = 0.6.
GdkRGBA rgba(std::uint32_t rgb) {
  return GdkRGBA{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, 1.0};
}

// The window's own colour, so that nothing light shows before the web view paints.
void paint_window(GtkWidget* window, std::uint32_t rgb) {
  auto provider = adopt(gtk_css_provider_new());
  const auto css = fmt::format("window {{ background-color: #{:06x}; }}", rgb & 0xFFFFFF);
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// Where a web view may go by itself: our own pages, and the local documents that frames use
// (the content-security policy decides about those).
bool stays_inside(const char* uri) {
  return is_own_page(uri) || g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") ||
         g_str_has_prefix(uri, "blob:");
}

// Settings of the first web view; the related views share them.
void configure(WebKitSettings* settings) {
  // The pages are a small card interface: software rendering draws them well, starts sooner and
  // saves the GL compositor's memory (about 95 MB per web process where GL is software only).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages' console goes to standard output when the shell's own log is at debug level.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, logger()->should_log(spdlog::level::debug));
}

// Window managers may refuse to raise a window without a real timestamp. X11 can be asked for one;
// elsewhere GDK_CURRENT_TIME, which is 0, has to do.
guint32 server_time(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

// Asks the X server which window has the keyboard focus. GTK's own view says "not focused" while a
// key grab is active, and a global shortcut's press always arrives during its grab.
std::optional<bool> holds_x11_focus(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // No value means X11 cannot answer, as the window is unrealized or on another kind of display;
  // is_focused() then asks GTK.
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return std::nullopt;
  if (!gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const ::Window ours = GDK_WINDOW_XID(gdk_window);
  ::Window focus = None;
  int revert = 0;
  // The answer can also be None or PointerRoot, which are not windows; the loop stops on them,
  // since XQueryTree needs a real one.
  XGetInputFocus(display, &focus, &revert);
  // The focus may sit on a child of the window.
  for (int depth = 0; focus != None && focus != PointerRoot && depth < 16; ++depth) {
    // Tested before climbing, so focus on our window itself counts as well as focus on a
    // descendant. The depth limit bounds the round trips to the server.
    if (focus == ours) return true;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) break;
    if (children) XFree(children);
    if (parent == root) break;
    focus = parent;
  }
  return false;
}

}  // namespace

// Must run before create(): build() reads app_ and context_, and restore_placement() dereferences
// placement_. The store is kept by address and has to outlive its use here.
void GtkWindowHost::attach(GtkApplication* app, WebKitWebContext* context, PlacementStore& placement,
                           WindowHooks hooks) {
  app_ = app;
  context_ = context;
  placement_ = &placement;
  hooks_ = std::move(hooks);
}

GtkWindowHost::GtkWindowHost() = default;

GtkWindowHost::~GtkWindowHost() {
  // The windows outlive this table at exit; they must not call back into it.
  for (auto& [label, window] : windows_) {
    g_signal_handlers_disconnect_by_data(window->window, window.get());
    g_signal_handlers_disconnect_by_data(window->view, window.get());
  }
}

void GtkWindowHost::create(const std::vector<WindowDef>& definitions) {
  WebKitWebView* first = nullptr;
  for (const auto& definition : definitions) {
    if (windows_.contains(definition.label)) continue;
    build(definition, first);
    if (!first) first = windows_.at(definition.label)->view;
  }
}

// Creates the window hidden, connects its signals, files the record, then restores the placement.
// related is null for the view that brings the context and settings; its page is requested at the
// end, after the record can be found by label.
void GtkWindowHost::build(const WindowDef& definition, WebKitWebView* related) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  window->definition = definition;

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = GTK_WINDOW(widget);
  gtk_window_set_application(window->window, app_);
  gtk_window_set_title(window->window, definition.title.c_str());
  gtk_window_set_role(window->window, definition.label.c_str());
  gtk_window_set_resizable(window->window, definition.resizable);
  gtk_window_set_decorated(window->window, definition.decorations);
  gtk_window_set_keep_above(window->window, definition.always_on_top);
  gtk_window_set_skip_taskbar_hint(window->window, definition.skip_taskbar);
  gtk_window_set_skip_pager_hint(window->window, definition.skip_taskbar);
  if (definition.min_size) {
    GdkGeometry geometry{};
    geometry.min_width = definition.min_size->width;
    geometry.min_height = definition.min_size->height;
    gtk_window_set_geometry_hints(window->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  paint_window(widget, definition.background);

  // A related view shares the first view's web process (and its context and settings).
  GtkWidget* view = related ? webkit_web_view_new_with_related_view(related)
                            : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, nullptr));
  window->view = WEBKIT_WEB_VIEW(view);
  if (!related) configure(webkit_web_view_get_settings(window->view));
  const GdkRGBA background = rgba(definition.background);
  webkit_web_view_set_background_color(window->view, &background);
  // GTK sizes a non-resizable window from its content and ignores the default size, so the view
  // has to request the size.
  if (!definition.resizable) gtk_widget_set_size_request(view, definition.size.width, definition.size.height);
  gtk_container_add(GTK_CONTAINER(widget), view);
  gtk_widget_show(view);

  Window* raw = window.get();
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), raw);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), raw);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), raw);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
  g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), raw);

  windows_[definition.label] = std::move(window);
  restore_placement(*raw);
  // The first page loads at once; the others when their window is first shown. They share the first
  // one's web process, whose one thread would otherwise build a hidden page while the first one
  // starts, and a page nobody has opened would hold its memory for the whole run.
  if (!related) {
    first_label_ = definition.label;
    load_first_page();
  }
}

void GtkWindowHost::release_pages() {
  pages_held_ = false;
  load_first_page();
  // A window shown while the pages were held gets its page now.
  for (auto& [label, window] : windows_) {
    if (gtk_widget_get_visible(GTK_WIDGET(window->window))) load_page(*window);
  }
}

// Called both when the first window is built and when the hold ends, so either order works: the
// earlier call finds a hold or no window, and the later one loads.
void GtkWindowHost::load_first_page() {
  if (Window* first = find(first_label_)) load_page(*first);
}

// Requests the page at most once. A held page is not marked as requested, so release_pages() or a
// later show() can still load it.
void GtkWindowHost::load_page(Window& window) {
  if (pages_held_ || window.page_requested) return;
  window.page_requested = true;
  webkit_web_view_load_uri(window.view, page_url(window.definition.page).c_str());
}

void GtkWindowHost::restore_placement(Window& window) {
  const auto& definition = window.definition;
  auto saved = placement_->get(definition.label);
  int width = definition.size.width;
  int height = definition.size.height;
  // A fixed-size window keeps its defined size even when another was saved. A saved size is raised
  // to the minimum side by side: 300x500 with a minimum of 360x480 becomes 360x500.
  if (saved && definition.resizable) {
    width = saved->width;
    height = saved->height;
    if (definition.min_size) {
      width = std::max(width, definition.min_size->width);
      height = std::max(height, definition.min_size->height);
    }
  }
  gtk_window_set_default_size(window.window, width, height);
  // A saved position counts only where it can be applied and still falls on a monitor.
  // on_some_monitor() dereferences the coordinates, so saved->x is tested first.
  const bool place = saved && saved->x && positions_supported(window.window) &&
                     on_some_monitor(gtk_widget_get_display(GTK_WIDGET(window.window)), *saved);
  if (place) {
    gtk_window_move(window.window, *saved->x, *saved->y);
    // Gives show() a position to apply at the first showing, before any has been recorded in this
    // run.
    window.last = Placement{width, height, saved->x, saved->y};
  } else if (definition.center) {
    gtk_window_set_position(window.window, GTK_WIN_POS_CENTER);
  }
}

// Records the size and, on X11, the position of a visible window in its normal state. In other
// states it returns early and the earlier record stands.
void GtkWindowHost::remember_placement(Window& window) {
  GtkWidget* widget = GTK_WIDGET(window.window);
  if (!gtk_widget_get_visible(widget) || !gtk_widget_get_realized(widget)) return;
  const auto state = gdk_window_get_state(gtk_widget_get_window(widget));
  // A maximized or fullscreen size, once saved, would come back as the size of an ordinary window.
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED)) return;
  Placement placement;
  gtk_window_get_size(window.window, &placement.width, &placement.height);
  if (positions_supported(window.window)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window.window, &x, &y);
    placement.x = x;
    placement.y = y;
  }
  window.last = placement;
  placement_->put(window.definition.label, placement);
}

// Restarts the wait on each call, so a burst of events leads to one save: calls at 0, 100 and 200
// ms give one at about 600 ms.
void GtkWindowHost::schedule_save(Window& window) {
  if (window.save_source) g_source_remove(window.save_source);
  window.save_source = g_timeout_add(
      save_delay_ms,
      [](gpointer data) -> gboolean {
        auto* window = static_cast<Window*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is cleared first; otherwise the
        // next schedule_save() or the destructor would remove a dead id.
        window->save_source = 0;
        window->owner->remember_placement(*window);
        return G_SOURCE_REMOVE;
      },
      &window);
}

void GtkWindowHost::save_placements() {
  for (auto& [label, window] : windows_) remember_placement(*window);
}

// Handlers go first, since erase() frees the record they point at; its destructor then cancels a
// pending save.
void GtkWindowHost::forget(const std::string& label) {
  const auto it = windows_.find(label);
  if (it == windows_.end()) return;
  g_signal_handlers_disconnect_by_data(it->second->window, it->second.get());
  g_signal_handlers_disconnect_by_data(it->second->view, it->second.get());
  windows_.erase(it);
}

GtkWindowHost::Window* GtkWindowHost::find(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkWindowHost::has_window(const std::string& label) { return find(label) != nullptr; }

std::optional<std::string> GtkWindowHost::label_of(WebKitWebView* view) const {
  for (const auto& [label, window] : windows_) {
    if (window->view == view) return label;
  }
  return std::nullopt;
}

// --- operations ---

void GtkWindowHost::show(const std::string& label) {
  Window* window = find(label);
  if (!window) return;
  load_page(*window);
  // A window manager may place a window anew each time it is mapped, so the last position is set
  // again. A visible window is left where it is.
  if (!gtk_widget_get_visible(GTK_WIDGET(window->window)) && window->last && window->last->x &&
      positions_supported(window->window)) {
    gtk_window_move(window->window, *window->last->x, *window->last->y);
  }
  gtk_widget_show(GTK_WIDGET(window->window));
}

void GtkWindowHost::hide(const std::string& label) {
  Window* window = find(label);
  if (!window) return;
  // Has to come before hiding, because remember_placement() ignores invisible windows.
  remember_placement(*window);
  gtk_widget_hide(GTK_WIDGET(window->window));
}

void GtkWindowHost::unminimize(const std::string& label) {
  if (Window* window = find(label)) gtk_window_deiconify(window->window);
}

// Hidden windows are left alone: presenting one would show it without the page load and
// repositioning that show() does.
void GtkWindowHost::focus(const std::string& label) {
  Window* window = find(label);
  if (!window || !gtk_widget_get_visible(GTK_WIDGET(window->window))) return;
  gtk_window_present_with_time(window->window, server_time(window->window));
}

std::optional<bool> GtkWindowHost::is_visible(const std::string& label) {
  Window* window = find(label);
  if (!window) return std::nullopt;
  return gtk_widget_get_visible(GTK_WIDGET(window->window)) != FALSE;
}

std::optional<bool> GtkWindowHost::is_focused(const std::string& label) {
  Window* window = find(label);
  if (!window) return std::nullopt;
  // An answer from X11 wins, false included; GTK is asked only when there is none.
  if (auto focused = holds_x11_focus(window->window)) return *focused;
  return gtk_window_is_active(window->window) != FALSE;
}

void GtkWindowHost::on_focus_lost(const std::string& label, std::function<void()> fn) {
  if (Window* window = find(label)) window->on_focus_lost = std::move(fn);
}

void GtkWindowHost::start_drag(const std::string& label) {
  Window* window = find(label);
  if (!window || !gtk_widget_get_visible(GTK_WIDGET(window->window))) return;
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window->window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0;
  int y = 0;
  // The move drag takes root coordinates, and this gives them whichever window the pointer is
  // over.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window->window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
  logger()->debug("{}: moving with the pointer from {},{}", label, x, y);
}

// Sends an event to the view of every window, hidden ones included. The script is built on the
// calling thread and copied into the posted call; windows_ is read only on the main thread.
void GtkWindowHost::emit(const std::string& event, const std::string& payload_json) {
  using nlohmann::json;
  // The payload is parsed and written again, so that only a JSON value ever reaches the script.
  auto payload = json::parse(payload_json, nullptr, false);
  // Text that does not parse becomes null instead of raising an exception: a payload cut off after
  // its opening brace arrives as a null argument.
  if (payload.is_discarded()) payload = nullptr;
  // The guard skips pages that have no dispatcher. Replacing invalid UTF-8 keeps dump() from
  // throwing.
  const auto script = fmt::format("window.__ferrow && window.__ferrow.dispatch({}, {})",
                                  json(event).dump(-1, ' ', false, json::error_handler_t::replace),
                                  payload.dump(-1, ' ', false, json::error_handler_t::replace));
  post_to_main([this, script] {
    for (const auto& [label, window] : windows_) {
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  });
}

// --- signals ---

gboolean GtkWindowHost::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  auto* self = window->owner;
  // Recorded before the hook runs, since a window hidden by the hook could no longer be measured.
  self->remember_placement(*window);
  const std::string label = window->definition.label;
  // TRUE stops the close and keeps the window; FALSE lets GTK destroy it, which leads to
  // on_destroy(). Without a hook, closing is allowed.
  if (self->hooks_.allow_close && !self->hooks_.allow_close(label)) return TRUE;
  return FALSE;
}

void GtkWindowHost::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const std::string label = window->definition.label;
  window->owner->forget(label);  // the window is gone; later operations on its label do nothing
}

// Runs for each step of a move or resize, so it just restarts the save timer. FALSE lets GTK go on
// to handle the new size.
gboolean GtkWindowHost::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->owner->schedule_save(*window);
  return FALSE;
}

gboolean GtkWindowHost::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (window->on_focus_lost) {
    auto fn = window->on_focus_lost;  // the handler may replace itself
    fn();
  }
  return FALSE;
}

// Sends a navigation one of three ways: on in this view, out to the default handler, or nowhere.
// FALSE leaves the decision to WebKit; TRUE says it was settled here.
gboolean GtkWindowHost::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  // Response decisions are of another class, for which the cast to a navigation decision below
  // would fail.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* window = static_cast<Window*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) uri = "";
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  // A Ctrl or Shift click on a link asks for a new window and is treated as one, so even a link to
  // one of our own pages does not load in place then.
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                          (clicked && (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  if (!new_window && stays_inside(uri)) return FALSE;
  // Web links never replace the app's page: a link the user follows opens in the default handler.
  if (platform::openable(uri) && (new_window || clicked || webkit_navigation_action_is_user_gesture(action))) {
    window->owner->hooks_.open_external(uri);
  } else {
    logger()->debug("{}: blocked a navigation to {}", window->definition.label, without_secrets(uri));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWindowHost::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                                        gpointer) {
  // Text fields and selections keep their copy and paste menu; the page itself has none.
  return !(webkit_hit_test_result_context_is_editable(hit) || webkit_hit_test_result_context_is_selection(hit));
}

void GtkWindowHost::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer data) {
  auto* window = static_cast<Window*>(data);
  // Here the program ended the process itself, and a reload would start it again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  logger()->warn("{}: the web process ended ({}); reloading the page", window->definition.label,
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
  webkit_web_view_reload(view);
}

void GtkWindowHost::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  logger()->debug("page {}: {}", window->definition.label, without_secrets(uri ? uri : ""));
}

}  // namespace ferrow_core::platform::gtk
