/*
 * Both functions use the same settings key, so what one stores is what the other reads back.
 */
#include "product/widget.hpp"

#include "core/data/db.hpp"
#include "product/names.hpp"

namespace duskreel_lib {

bool widget_on(ferrow_core::Db& db) { return db.setting(setting_keys::widget) == std::optional<std::string>("1"); }

tl::expected<void, std::string> store_widget(ferrow_core::Db& db, bool on) {
  return db.set_setting(setting_keys::widget, on ? "1" : "0");
}

}  // namespace duskreel_lib
