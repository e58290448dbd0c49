#include "faults.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace standin {

namespace {

using duskreel_service::Answer;
using duskreel_service::PieceWriter;
using duskreel_service::StreamProducer;

constexpr const char *kNotJsonBody =
    "<!doctype html><html><body><h1>502 Bad Gateway</h1><p>upstream hiccup</p></body></html>";
// 0xFF never occurs in UTF-8; 0xC3 followed by '(' is a broken two-byte sequence.
constexpr const char *kBadBytes = "\xff\xc3(";

tl::expected<void, std::string> check(const nlohmann::json &j, const char *name, bool ok, const char *what) {
    if (j.contains(name) && !ok) return tl::make_unexpected(std::string(name) + " must be " + what);
    return {};
}

// Where invalid bytes go: inside the first "title" string value, else inside
// the first string value, so that the structure around stays valid JSON.
std::size_t string_value_spot(const std::string &body) {
    for (const char *key : {"\"title\":\"", "\":\""}) {
        const auto at = body.find(key);
        if (at != std::string::npos) return at + std::char_traits<char>::length(key);
    }
    return std::string::npos;
}

void insert_bad_bytes(std::string &text) {
    const auto spot = string_value_spot(text);
    text.insert(spot == std::string::npos ? text.size() : spot, kBadBytes);
}

StreamProducer with_bad_first_piece(StreamProducer whole) {
    return [whole = std::move(whole)](const PieceWriter &write) {
        bool first = true;
        return whole([&](const std::string &piece) {
            if (!first) return write(piece);
            first = false;
            std::string spoiled = piece;
            insert_bad_bytes(spoiled);
            return write(spoiled);
        });
    };
}

// The first half of the stream's pieces, then the connection drops. A piece is passed on as soon
// as it is sure to be in that half, so that the half still arrives bit by bit.
StreamProducer first_half(StreamProducer whole) {
    return [whole = std::move(whole)](const PieceWriter &write) {
        std::vector<std::string> pieces;
        std::size_t written = 0;
        whole([&](const std::string &piece) {
            pieces.push_back(piece);
            for (; written < pieces.size() / 2; ++written)
                if (!write(pieces[written])) return false;
            return true;
        });
        // The first half reaches the reader before the cut: a reset that overtakes it would drop it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return false;
    };
}

}  // namespace

tl::expected<Fault, std::string> parse_fault(const nlohmann::json &j) {
    if (!j.is_object()) return tl::make_unexpected("body must be a JSON object");
    if (!j.contains("path") || !j["path"].is_string() || j["path"].get<std::string>().empty())
        return tl::make_unexpected("path (non-empty string) is required");
    const auto boolean = [&](const char *n) { return !j.contains(n) || j[n].is_boolean(); };
    for (auto r : {check(j, "status", j.contains("status") && (j["status"].is_null() ||
                                      (j["status"].is_number_integer() && j["status"].get<int>() >= 100 &&
                                       j["status"].get<int>() <= 599)),
                         "an integer from 100 to 599 or null"),
                   check(j, "body", j.contains("body") && (j["body"].is_string() || j["body"].is_null()),
                         "a string or null"),
                   check(j, "delayMs", j.contains("delayMs") && j["delayMs"].is_number_integer() &&
                                           j["delayMs"].get<int>() >= 0 && j["delayMs"].get<int>() <= 120000,
                         "an integer from 0 to 120000"),
                   check(j, "padBytes", j.contains("padBytes") && j["padBytes"].is_number_integer() &&
                                            j["padBytes"].get<long long>() >= 0 &&
                                            j["padBytes"].get<long long>() <= 512LL * 1024 * 1024,
                         "an integer from 0 to 536870912"),
                   check(j, "count", j.contains("count") && j["count"].is_number_integer() &&
                                         (j["count"].get<int>() == -1 || j["count"].get<int>() > 0),
                         "-1 or a positive integer")}) {
        if (!r) return tl::make_unexpected(r.error());
    }
    for (const char *n : {"close", "cut", "nonUtf8", "notJson"})
        if (!boolean(n)) return tl::make_unexpected(std::string(n) + " must be a boolean");

    Fault f;
    f.path = j["path"].get<std::string>();
    if (j.contains("status") && !j["status"].is_null()) f.status = j["status"].get<int>();
    if (j.contains("body") && !j["body"].is_null()) f.body = j["body"].get<std::string>();
    f.delay_ms = j.value("delayMs", 0);
    f.close = j.value("close", false);
    f.cut = j.value("cut", false);
    f.non_utf8 = j.value("nonUtf8", false);
    f.not_json = j.value("notJson", false);
    f.count = j.value("count", -1);
    f.pad_bytes = j.value("padBytes", 0LL);
    return f;
}

nlohmann::ordered_json fault_json(const Fault &f) {
    return {{"path", f.path},
            {"status", f.status ? nlohmann::ordered_json(*f.status) : nlohmann::ordered_json(nullptr)},
            {"body", f.body ? nlohmann::ordered_json(*f.body) : nlohmann::ordered_json(nullptr)},
            {"delayMs", f.delay_ms},
            {"close", f.close},
            {"cut", f.cut},
            {"nonUtf8", f.non_utf8},
            {"notJson", f.not_json},
            {"padBytes", f.pad_bytes},
            {"count", f.count}};
}

bool replaces_answer(const Fault &f) { return f.status.has_value() || f.body.has_value(); }

Answer fault_answer(const Fault &f) {
    const int status = f.status.value_or(200);
    if (f.body) return duskreel_service::typed_answer(*f.body, duskreel_service::kJsonType, status);
    return duskreel_service::error_answer(status, "injected fault");
}

void spoil(Answer &a, const Fault &f) {
    if (f.not_json) {
        a.stream = nullptr;
        a.content_type = duskreel_service::kHtmlType;
        if (!f.body) a.body = kNotJsonBody;
    }
    if (f.non_utf8) {
        if (a.stream)
            a.stream = with_bad_first_piece(std::move(a.stream));
        else
            insert_bad_bytes(a.body);
    }
    if (f.pad_bytes > 0 && !a.stream && a.body.ends_with('}')) {
        const bool empty = a.body.find_first_not_of(" \t\r\n", 1) == a.body.size() - 1;
        a.body.insert(a.body.size() - 1, std::string(empty ? "" : ",") + "\"pad\":\"" +
                                              std::string(static_cast<std::size_t>(f.pad_bytes), 'x') + "\"");
    }
    if (f.cut && a.stream) a.stream = first_half(std::move(a.stream));
}

void FaultTable::set(Fault f) {
    std::lock_guard lock(mutex_);
    std::erase_if(faults_, [&](const Fault &old) { return old.path == f.path; });
    faults_.push_back(std::move(f));
}

bool FaultTable::clear(const std::string &path) {
    std::lock_guard lock(mutex_);
    return std::erase_if(faults_, [&](const Fault &f) { return f.path == path; }) > 0;
}

void FaultTable::reset() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

std::optional<Fault> FaultTable::take(const std::string &path) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(faults_.begin(), faults_.end(), [&](const Fault &f) { return f.path == path; });
    if (it == faults_.end())
        it = std::find_if(faults_.begin(), faults_.end(), [](const Fault &f) { return f.path == "*"; });
    if (it == faults_.end()) return std::nullopt;
    Fault used = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    return used;
}

nlohmann::ordered_json FaultTable::list() const {
    std::lock_guard lock(mutex_);
    auto out = nlohmann::ordered_json::array();
    for (const auto &f : faults_) out.push_back(fault_json(f));
    return out;
}

}  // namespace standin
