/*
 * Reads the database at each call, so a changed setting applies immediately.
 */
#include "core/data/settings.hpp"

#include "core/data/db.hpp"

namespace ferrow_core {

bool notifications_off(Db& db) { return db.setting(setting_keys::notifications) == std::optional<std::string>("0"); }

}  // namespace ferrow_core
