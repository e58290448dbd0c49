#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "service/parts/answer.hpp"

namespace standin {

// One injected failure for the requests of one path ("*" = every path).
struct Fault {
    std::string path;
    std::optional<int> status;       // answer this status instead of the real one
    std::optional<std::string> body; // answer this body instead of the real one
    int delay_ms = 0;                // wait before answering
    bool close = false;              // drop the connection before answering anything
    bool cut = false;                // announce the whole body, send half, drop
    bool non_utf8 = false;           // put bytes that are not UTF-8 into a string of the body
    bool not_json = false;           // answer a body that is not JSON
    long long pad_bytes = 0;         // grow a JSON object body by a member this many bytes long
    int count = -1;                  // requests it applies to; -1 = until cleared
};

tl::expected<Fault, std::string> parse_fault(const nlohmann::json &j);
nlohmann::ordered_json fault_json(const Fault &f);

// Whether the fault decides the answer instead of the route.
bool replaces_answer(const Fault &f);
// The answer a fault gives in place of the route's.
duskreel_service::Answer fault_answer(const Fault &f);
// Applies the body-level switches to an answer: not JSON, not UTF-8, padding, and the cut of a
// stream (a whole body is cut as it is written: its full length is announced first).
void spoil(duskreel_service::Answer &a, const Fault &f);

class FaultTable {
public:
    void set(Fault f);
    bool clear(const std::string &path);
    void reset();
    // The fault for a request of `path`, counting the use; an exact path wins over "*".
    std::optional<Fault> take(const std::string &path);
    nlohmann::ordered_json list() const;

private:
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
};

}  // namespace standin
