#pragma once
// A --json document parsed for the report tests, read by JSON pointer ("/orders/0/legs"). A
// member that is missing or of another JSON type fails the test, naming the pointer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <simdjson.h>

namespace corvane::testing {

class JsonDoc {
public:
    // The whole text must be one JSON document followed by a line end.
    explicit JsonDoc(std::string text) : text_(std::move(text)) {
        EXPECT_TRUE(text_.ends_with("}\n")) << text_;
        const auto error = parser_.parse(text_).get(root_);
        EXPECT_FALSE(error) << simdjson::error_message(error) << "\n" << text_;
        parsed_ = !error;
    }
    JsonDoc(const JsonDoc&) = delete;
    JsonDoc& operator=(const JsonDoc&) = delete;

    std::string str(const char* at) const {
        std::string_view value;
        if (auto e = member(at); !e || e->get_string().get(value)) return fail(at, "a string"), "";
        return std::string(value);
    }
    double num(const char* at) const {
        double value = 0;
        if (auto e = member(at); !e || e->get_double().get(value)) return fail(at, "a number"), 0;
        return value;
    }
    std::uint64_t count(const char* at) const {
        std::uint64_t value = 0;
        if (auto e = member(at); !e || e->get_uint64().get(value)) return fail(at, "a count"), 0;
        return value;
    }
    bool flag(const char* at) const {
        bool value = false;
        if (auto e = member(at); !e || e->get_bool().get(value)) return fail(at, "true or false"), false;
        return value;
    }
    bool null(const char* at) const {
        auto e = member(at);
        return e && e->is_null();
    }
    // Elements of an array or members of an object.
    std::size_t size(const char* at) const {
        auto e = member(at);
        simdjson::dom::array array;
        simdjson::dom::object object;
        if (e && !e->get_array().get(array)) return array.size();
        if (e && !e->get_object().get(object)) return object.size();
        fail(at, "an array or an object");
        return 0;
    }

private:
    std::optional<simdjson::dom::element> member(const char* at) const {
        simdjson::dom::element e;
        if (!parsed_ || root_.at_pointer(at).get(e)) return std::nullopt;
        return e;
    }
    void fail(const char* at, const char* expected) const {
        ADD_FAILURE() << at << ": expected " << expected << " in\n" << text_;
    }

    std::string text_;
    simdjson::dom::parser parser_;
    simdjson::dom::element root_;
    bool parsed_ = false;
};

}  // namespace corvane::testing
