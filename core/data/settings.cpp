#include "core/data/settings.hpp"

#include "core/data/db.hpp"

namespace ferrow_core {

bool notifications_off(Db& db) { return db.setting(setting_keys::notifications) == std::optional<std::string>("0"); }

bool widget_on(Db& db) { return db.setting(setting_keys::widget) == std::optional<std::string>("1"); }

tl::expected<void, std::string> store_widget(Db& db, bool on) {
  return db.set_setting(setting_keys::widget, on ? "1" : "0");
}

}  // namespace ferrow_core
