#pragma once
// The steps that make a product's tables: what the application's description hands the database.
#include <string>
#include <utility>

namespace ferrow_core {

// One entry of a product's schema. A plain batch (statements that say "IF NOT EXISTS") runs at
// every open; a migration runs once, on a file whose recorded version is below its own, in one
// transaction that also records that version: a file is migrated whole or not at all.
struct SchemaStep {
  SchemaStep(std::string batch) : sql(std::move(batch)) {}
  SchemaStep(const char* batch) : sql(batch) {}
  static SchemaStep migration(int to_version, std::string batch) {
    SchemaStep step(std::move(batch));
    step.to_version = to_version;
    return step;
  }

  std::string sql;
  int to_version = 0;  // 0: a plain batch
};

}  // namespace ferrow_core
