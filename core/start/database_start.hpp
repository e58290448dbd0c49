#pragma once
// The database at start: opened, or, when it cannot be, a question to the user that names the file,
// says it was kept untouched, and offers to move it aside and start fresh (to try again, when
// another program holds it), or to quit.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/data/db.hpp"
#include "core/platform/message_box.hpp"

namespace ferrow_core {

// The question for a file that could not be opened.
platform::Question database_question(const std::string& brand, const std::filesystem::path& file,
                                     const OpenError& error);

// Renames the file, with the write-ahead log and shared-memory files beside it, to the same name
// followed by `suffix`, so nothing of it is lost; answers the new path.
tl::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file, std::string_view suffix);

// Opens the file, asking as above until it opens or the user quits (the answer is then the reason).
tl::expected<std::shared_ptr<Db>, std::string> open_database_at_start(platform::MessageBox& message_box,
                                                                      const std::string& brand,
                                                                      const std::filesystem::path& file,
                                                                      const std::vector<SchemaStep>& schema_list,
                                                                      int schema_version);

}  // namespace ferrow_core
