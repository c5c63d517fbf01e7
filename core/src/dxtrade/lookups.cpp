#include "dxtrade/lookups.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "dxtrade/json_fields.h"
#include "dxtrade/wire.h"
#include "types_json.h"
#include "util/json_parse.h"
#include "util/json_writer.h"

namespace corvane::dxtrade {

namespace {

void write_strings(util::JsonWriter& w, const std::vector<std::string>& values) {
    w.begin_array();
    for (const auto& v : values) w.string(v);
    w.end_array();
}

Error read_error(std::string_view message) {
    return Error::io(fmt::format("Failed to read JSON: {}", message));
}

Result<SymbolSuggest> read_suggest(simdjson::dom::element value) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS)
        return std::unexpected(read_error("invalid type for a suggestion: expected an object"));
    SymbolSuggest suggest;
    // A repeated member keeps its last value.
    for (auto field : object) {
        if (field.key == "id") {
            suggest.id = field.value.is_null()
                             ? std::nullopt
                             : std::optional<std::string>(dxtrade::types::value_to_string(field.value));
            continue;
        }
        std::optional<std::string>* target = field.key == "name"          ? &suggest.name
                                             : field.key == "description" ? &suggest.description
                                             : field.key == "type"        ? &suggest.type
                                                                          : nullptr;
        if (!target) continue;
        if (auto read = dxtrade::types::fields::read(field.key, field.value, *target); !read)
            return std::unexpected(read_error(read.error().message()));
    }
    return suggest;
}

}  // namespace

std::string subscribe_instruments_body(const std::vector<std::string>& symbols) {
    util::JsonWriter w;
    w.begin_object().key("instruments");
    write_strings(w, symbols);
    w.end_object();
    return w.take();
}

std::string marketdata_body(const std::vector<std::string>& symbols) {
    util::JsonWriter w;
    w.begin_object().key("symbolsToAdd");
    write_strings(w, symbols);
    w.key("symbolsToRemove").begin_array().end_array();
    w.end_object();
    return w.take();
}

Result<std::vector<SymbolSuggest>> read_suggest_response(std::string_view body) {
    simdjson::dom::parser parser;
    const util::JsonDocument document(parser, body);
    if (auto error = document.error(); error != simdjson::SUCCESS)
        return std::unexpected(read_error(simdjson::error_message(error)));
    const simdjson::dom::element root = document.root();
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS)
        return std::unexpected(read_error("invalid type: expected an object with `suggests`"));
    std::optional<simdjson::dom::element> list;
    for (auto field : object)
        if (field.key == "suggests") list = field.value;
    std::vector<SymbolSuggest> suggests;
    if (!list || list->is_null()) return suggests;
    simdjson::dom::array items;
    if (list->get_array().get(items) != simdjson::SUCCESS)
        return std::unexpected(read_error("invalid type for field `suggests`: expected an array"));
    for (auto item : items) {
        auto suggest = read_suggest(item);
        if (!suggest) return std::unexpected(suggest.error());
        suggests.push_back(std::move(*suggest));
    }
    return suggests;
}

Result<Instrument> read_instrument_response(std::string_view body) {
    simdjson::dom::parser parser;
    const util::JsonDocument document(parser, body);
    if (auto error = document.error(); error != simdjson::SUCCESS)
        return std::unexpected(read_error(simdjson::error_message(error)));
    const simdjson::dom::element root = document.root();
    auto instrument = corvane::types::read_instrument(root);
    if (!instrument) return std::unexpected(read_error(instrument.error().message()));
    return instrument;
}

}  // namespace corvane::dxtrade
