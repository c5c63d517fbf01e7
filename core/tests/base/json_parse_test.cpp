// Integers beyond 64 bits: read as doubles, written back with the digits of their own document.

#include <string>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "util/json_parse.h"
#include "util/json_writer.h"

namespace corvane::util {
namespace {

std::string compact(simdjson::dom::element value) {
    JsonWriter w;
    w.element(value);
    return w.take();
}

TEST(JsonDocument, BigIntegersPrintBackFromTheirOwnDocument) {
    simdjson::dom::parser outer_parser;
    const JsonDocument outer(outer_parser, R"({"id":123456789012345678901234567890,"q":1.5})");
    ASSERT_EQ(outer.error(), simdjson::SUCCESS);
    EXPECT_EQ(compact(outer.root()), R"({"id":123456789012345678901234567890,"q":1.5})");
    {
        // A nested document with a literal of the same double value answers for itself only.
        simdjson::dom::parser inner_parser;
        const JsonDocument inner(inner_parser, "[123456789012345678901234567891]");
        ASSERT_EQ(inner.error(), simdjson::SUCCESS);
        EXPECT_EQ(compact(inner.root()), "[123456789012345678901234567891]");
    }
    EXPECT_EQ(compact(outer.root()), R"({"id":123456789012345678901234567890,"q":1.5})");
}

TEST(JsonDocument, AFailedParseAndAClosedDocumentLeaveNothing) {
    simdjson::dom::parser parser;
    {
        const JsonDocument failed(parser, "0000000000000000001000000000000000000000000000000");
        EXPECT_NE(failed.error(), simdjson::SUCCESS);
        EXPECT_FALSE(big_integer_literal(1e30));
    }
    {
        const JsonDocument closed(parser, "1000000000000000000000000000000");
        ASSERT_EQ(closed.error(), simdjson::SUCCESS);
        EXPECT_EQ(big_integer_literal(1e30), "1000000000000000000000000000000");
    }
    EXPECT_FALSE(big_integer_literal(1e30));
    const JsonDocument plain(parser, "[1e30]");
    ASSERT_EQ(plain.error(), simdjson::SUCCESS);
    EXPECT_EQ(compact(plain.root()), "[1e30]");
}

}  // namespace
}  // namespace corvane::util
