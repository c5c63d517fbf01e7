/*
 * Pins down the text protocol codec by fixed examples: byte streams are cut into length-prefixed
 * frames, a frame's payload is read as NUL-separated fields, and requests are written back in the
 * same form. Payloads are mostly built by one helper that ends each field with a NUL, so expected
 * bytes and reader input share one layout. Readers consume fields strictly in order and remember
 * their first failure, which is why many tests repeat a text once per read or start a fresh
 * reader. Writers collect fields through chained calls and report a bad one only when finished.
 * Exact error texts and field numbers are checked too, so changing their wording breaks tests.
 */
#include "tws/codec.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::tws {
namespace {

using namespace std::string_literals;

// The last field gets its NUL too, so {"62", "1"} becomes five bytes. Fields are std::string, so a
// NUL inside one would be kept and would read back as a separator.
std::string payload_of(std::initializer_list<std::string> fields) {
    std::string p;
    for (const auto& f : fields) {
        p += f;
        p.push_back('\0');
    }
    return p;
}

TEST(FrameSplitter, ReassemblesFramesCutAnywhere) {
    const std::string a = frame(payload_of({"9", "1", "42"}));
    const std::string b = frame(payload_of({"15", "1", "DU111,DU222"}));
    const std::string stream = a + b;
    // Every way of cutting the stream in two must give the same two payloads.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // Each cut needs its own splitter, since bytes held back from one round would shift the
        // next. The cuts at 0 and at stream.size() also append an empty piece.
        FrameSplitter s;
        std::vector<std::string> out;
        for (std::string_view piece : {std::string_view(stream).substr(0, cut),
                                       std::string_view(stream).substr(cut)}) {
            s.append(piece);
            // next() answers on two levels: the outer one is an error, the inner one is empty
            // while no whole frame is buffered. One append can complete both frames, so the loop
            // drains until the inner level is empty.
            for (;;) {
                auto next = s.next();
                ASSERT_TRUE(next.has_value());
                if (!*next) break;
                out.emplace_back(**next);
            }
        }
        ASSERT_EQ(out.size(), 2u) << "cut at " << cut;
        // A frame starts with a four-byte length. For the first one the payload is 2 + 2 + 3 = 7
        // bytes in an 11-byte frame, and substr(4) leaves those 7.
        EXPECT_EQ(out[0], a.substr(4));
        EXPECT_EQ(out[1], b.substr(4));
    }
}

TEST(FrameSplitter, ByteByByteAndEmptyFrame) {
    // A frame with no payload is four zero length bytes. It must come out as an engaged, empty
    // payload, distinct from the empty optional that means more bytes are needed.
    const std::string stream = frame("") + frame(payload_of({"62", "1"}));
    FrameSplitter s;
    std::vector<std::string> out;
    for (char c : stream) {
        s.append(std::string_view(&c, 1));
        while (auto next = s.next()) {
            if (!*next) break;
            out.emplace_back(**next);
        }
    }
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], "");
    EXPECT_EQ(out[1], payload_of({"62", "1"}));
}

TEST(FrameSplitter, RejectsOversizedLength) {
    FrameSplitter s;
    // The length is big-endian: 01 00 00 00 is 1 * 2^24 = 16777216. It is refused from the header
    // alone, with no payload byte appended. The s suffix keeps the NUL bytes that a plain C string
    // would end at.
    s.append("\x01\x00\x00\x00"s);  // 16 MiB
    auto next = s.next();
    ASSERT_FALSE(next.has_value());
    EXPECT_NE(next.error().message().find("16777216"), std::string::npos);

    FrameSplitter at_limit;
    // 00 ff ff ff is 16777215, one below the refused length, so this pair of cases fixes the exact
    // limit.
    at_limit.append("\x00\xff\xff\xff"s);
    auto pending = at_limit.next();
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE(pending->has_value());  // legal length, waits for the bytes
}

TEST(Handshake, PreambleAndRange) {
    // "API" and a NUL come first, then a four-byte big-endian length of 9, the size of
    // "v100..193". The hex escape \x09 ends at the v because v is no hex digit.
    EXPECT_EQ(handshake_bytes(100, 193), "API\0\0\0\0\x09v100..193"s);
}

// One text and what each of three readers makes of it; nullopt means the field counts as unset.
// For a text with a comma only the decimal column is compared.
struct ReadCase {
    std::string text;
    std::optional<double> unset_double;    // dbl_unset()
    std::optional<double> max_unset;       // dbl_max_unset()
    std::optional<double> decimal;         // decimal()
};

TEST(FieldReader, DoubleAndDecimalSpellings) {
    const double inf = std::numeric_limits<double>::infinity();
    // The readers differ in what counts as unset. Empty text is unset for dbl_unset() and
    // decimal() but 0.0 for dbl_max_unset(). The largest double is unset for all three, in either
    // exponent spelling. The 32-bit maximum and both 64-bit limits are unset only for decimal().
    const std::vector<ReadCase> cases = {
        {"", std::nullopt, 0.0, std::nullopt},
        {"150.25", 150.25, 150.25, 150.25},
        {"-12.5", -12.5, -12.5, -12.5},
        {"0.0", 0.0, 0.0, 0.0},
        {"1e3", 1000.0, 1000.0, 1000.0},
        {"+2", 2.0, 2.0, 2.0},
        {"1.7976931348623157E308", std::nullopt, std::nullopt, std::nullopt},
        {"1.7976931348623157e+308", std::nullopt, std::nullopt, std::nullopt},
        {"Infinity", inf, inf, inf},
        {"2147483647", 2147483647.0, 2147483647.0, std::nullopt},
        {"9223372036854775807", 9223372036854775807.0, 9223372036854775807.0, std::nullopt},
        {"-9223372036854775808", -9223372036854775808.0, -9223372036854775808.0, std::nullopt},
        {"1,234.5", std::nullopt, std::nullopt, 1234.5},  // commas only in decimals
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each read consumes a field, so the text is repeated once for each of the three readers.
        const std::string p = payload_of({c.text, c.text, c.text});
        FieldReader r(p);
        const auto unset = r.dbl_unset();
        const bool comma = c.text.find(',') != std::string::npos;
        if (comma) {
            EXPECT_FALSE(r.ok());  // a plain double never has grouping
            // The failed dbl_unset() above sticks to its reader, so decimal() can only be judged
            // on a new one.
            const std::string single = payload_of({c.text});
            FieldReader again(single);
            EXPECT_EQ(again.decimal(), c.decimal);
            EXPECT_TRUE(again.ok());
            continue;
        }
        EXPECT_EQ(unset, c.unset_double);
        EXPECT_EQ(r.dbl_max_unset(), c.max_unset);
        EXPECT_EQ(r.decimal(), c.decimal);
        EXPECT_TRUE(r.ok());
    }
}

TEST(FieldReader, IntegersBooleansAndUnset) {
    // Eleven fields for the eleven reads below, which must stay in step with them. An empty field
    // is 0 for int32(), false for boolean() and 0.0 for dbl(), but unset for int32_unset(), which
    // treats 2147483647 as unset as well.
    const std::string p =
        payload_of({"", "2147483647", "-1", "", "9876543210", "", "1", "0", "2", "", "7"});
    FieldReader r(p);
    EXPECT_EQ(r.int32(), 0);
    EXPECT_EQ(r.int32_unset(), std::nullopt);
    EXPECT_EQ(r.int32_unset(), -1);
    EXPECT_EQ(r.int32_unset(), std::nullopt);
    EXPECT_EQ(r.int64(), 9876543210LL);
    EXPECT_FALSE(r.boolean());
    EXPECT_TRUE(r.boolean());
    EXPECT_FALSE(r.boolean());
    // The field here is "2": a value other than 1 can still be true.
    EXPECT_TRUE(r.boolean());
    EXPECT_EQ(r.dbl(), 0.0);
    EXPECT_EQ(r.str(), "7");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.at_end());
}

// The entire text must be one number with at most one sign; blanks and commas on either side or
// inside make it fail. Empty text gives nullopt here, whereas FieldReader::dbl() reads an empty
// field as 0.0.
TEST(ParseDouble, OneSignAndTheWholeText) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"150.25", 150.25}, {"+2", 2.0},          {"-2", -2.0},        {"1e3", 1000.0},
        {"+-1", std::nullopt}, {"++1", std::nullopt}, {"--1", std::nullopt}, {"+", std::nullopt},
        {"", std::nullopt},  {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_double(text), expected) << text;
}

// The reader numbers fields from 0, so the third one, "x", is reported as field 2.
TEST(FieldReader, FailuresNameTheFieldWhereDecodingStopped) {
    const std::string bad_payload = payload_of({"5", "42", "x"});
    const std::string cut_payload = payload_of({"5", "42", "265598", "AAPL", "STK"});
    FieldReader bad(bad_payload);
    bad.int32();
    bad.int32();
    bad.int32();
    EXPECT_EQ(bad.failure(), "not a 32-bit integer: 'x' (field 2)");
    FieldReader cut(cut_payload);
    // Skipping exactly the five fields present is no failure. Only the next read fails, and it
    // names index 5, the first one absent.
    cut.skip(5);
    EXPECT_TRUE(cut.ok());
    cut.str();
    EXPECT_EQ(cut.failure(), "message ends before a required field (field 5)");
}

TEST(FieldReader, FailuresStickAndNeutralise) {
    struct Case {
        std::string payload;
        const char* why;
    };
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, so it checks that the range is
    // tested. The last payload has no field at all, unlike payload_of({""}), which has one empty
    // field.
    const std::vector<Case> cases = {
        {payload_of({"abc"}), "not a 32-bit integer"},
        {payload_of({"4294967296"}), "not a 32-bit integer"},
        {payload_of({"1.5"}), "not a 32-bit integer"},
        {payload_of({"-3"}), "negative count"},
        {"", "ends before"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        FieldReader r(c.payload);
        // The expected reason also picks the reader: "-3" is a valid int32() and is refused only
        // by count().
        if (std::string(c.why) == "negative count")
            r.count();
        else
            r.int32();
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.failure().find(c.why), std::string::npos) << r.failure();
        EXPECT_EQ(r.str(), "");  // later reads are neutral
        EXPECT_NE(r.failure().find(c.why), std::string::npos);  // first reason kept
    }
}

TEST(FieldReader, LastFieldWithoutTerminatorIsStillRead) {
    // The literal is split because "\020" would be read as a single octal escape, swallowing the
    // first digits of the date.
    const std::string payload = "193\0" "20240102 10:00:00 EST"s;
    FieldReader r(payload);
    EXPECT_EQ(r.int32(), 193);
    EXPECT_EQ(r.str(), "20240102 10:00:00 EST");
    EXPECT_TRUE(r.ok());
}

// Fields found in one pass and read by index: every field of payloads whose separators fall at
// every place of the sixteen-byte blocks, with and without a last NUL, beyond the 256 fields kept
// inline, reads back as the fields it was made of; skipping reads the same fields.
TEST(FieldReader, IndexedFieldsMatchTheirTexts) {
    for (const int count : {1, 2, 15, 16, 17, 255, 256, 257, 600}) {
        for (const bool last_nul : {true, false}) {
            std::vector<std::string> fields;
            std::string payload;
            for (int i = 0; i < count; ++i) {
                // Lengths cycle through 0 to 18 and letters through a to z, so fields can be empty
                // or longer than a sixteen-byte block, and a read that is off by one field meets a
                // different text. Field 0 is empty, field 1 is "b", field 20 is "u".
                fields.push_back(std::string(static_cast<std::size_t>(i % 19), static_cast<char>('a' + i % 26)));
                payload += fields.back();
                if (i + 1 < count || last_nul) payload.push_back('\0');
            }
            // An empty last field without its NUL is no field at all.
            if (!last_nul && fields.back().empty()) fields.pop_back();
            SCOPED_TRACE(::testing::Message() << count << " fields, last NUL " << last_nul);
            FieldReader all(payload);
            for (const auto& f : fields) EXPECT_EQ(all.str(), f);
            EXPECT_TRUE(all.ok());
            EXPECT_TRUE(all.at_end());
            FieldReader skipping(payload);
            // Reads one field and skips two. With 16 fields the last round reads field 15 and then
            // skips past the end, so at_end() must hold there too, and ok() is left unchecked.
            for (std::size_t i = 0; i < fields.size(); i += 3) {
                EXPECT_EQ(skipping.str(), fields[i]);
                skipping.skip(2);
            }
            EXPECT_TRUE(skipping.at_end());
        }
    }
    // Skipping past the end names the field a read would have named.
    const std::string three = payload_of({"1", "2", "3"});
    FieldReader r(three);
    // Only fields 0 to 2 exist, so the failure names 3, the first one absent, and not the 5 that
    // was asked for.
    r.skip(5);
    EXPECT_EQ(r.failure(), "message ends before a required field (field 3)");
}

TEST(FieldReader, IntegerSpellingsAtTheFastPathsEdges) {
    // Nine digits always fit 32 bits and eighteen always fit 64, while one digit more may not; the
    // rows sit on both sides of those lengths and of the type limits. The 32-bit minimum is
    // written as a subtraction because 2147483648 does not fit an int.
    const struct {
        const char* text;
        std::optional<int> int32;
        std::optional<std::int64_t> int64;
    } cases[] = {
        {"007", 7, 7},
        {"+5", 5, 5},
        {"-0", 0, 0},
        {"999999999", 999999999, 999999999},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", std::nullopt, 2147483648LL},
        {"-2147483648", -2147483647 - 1, -2147483648LL},
        {"999999999999999999", std::nullopt, 999999999999999999LL},
        {"9223372036854775807", std::nullopt, INT64_MAX},
        {"9223372036854775808", std::nullopt, std::nullopt},
        {"-9223372036854775808", std::nullopt, INT64_MIN},
        {"12a", std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt},
        {"+-1", std::nullopt, std::nullopt},
        {"1.0", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // The text is there twice: the first reader takes field 0 as int32, the second skips it
        // and takes field 1 as int64. Each has its own reader so that a 32-bit failure cannot
        // spoil the 64-bit read.
        const std::string p = payload_of({c.text, c.text});
        FieldReader r(p);
        const int as_int32 = r.int32();
        EXPECT_EQ(r.ok(), c.int32.has_value()) << c.text;
        if (c.int32) {
            EXPECT_EQ(as_int32, *c.int32) << c.text;
        }
        FieldReader wide(p);
        wide.skip();
        const std::int64_t as_int64 = wide.int64();
        EXPECT_EQ(wide.ok(), c.int64.has_value()) << c.text;
        if (c.int64) {
            EXPECT_EQ(as_int64, *c.int64) << c.text;
        }
    }
}

TEST(FieldWriter, ValueSpellings) {
    FieldWriter w;
    // A string literal converts to bool more readily than to std::string_view, so expecting "AAPL"
    // also guards against an overload choice that would write "1".
    w.add("AAPL").add(42).add(std::int64_t{9876543210}).add(true).add(false);
    // Doubles keep a decimal point even when whole, so 150.0 is "150.0", while add_decimal(100)
    // below gives "100". An empty optional writes an empty field.
    w.add_double(0.0).add_double(150.25).add_double(150.0).add_double(std::optional<double>{});
    w.add_decimal(100).add_decimal(0.5).add_empty(2);
    // finish() is called on an rvalue, so the writer is given up here and should not be used
    // afterwards.
    auto p = std::move(w).finish();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*p, payload_of({"AAPL", "42", "9876543210", "1", "0", "0.0", "150.25", "150.0", "",
                              "100", "0.5", "", ""}));
}

TEST(FieldWriter, NumbersArePlainPositionalTextAtEveryMagnitude) {
    struct Case {
        double value;
        const char* decimal;  // quantities
        const char* price;    // doubles always carry a decimal point
    };
    // No magnitude may switch to exponent form: 1e-8 is spelled out as 0.00000001 and 1e15 with
    // all its zeros. The two columns differ only for whole numbers, where the price adds ".0".
    const Case cases[] = {
        {0.0001, "0.0001", "0.0001"},
        {0.5, "0.5", "0.5"},
        {7, "7", "7.0"},
        {100, "100", "100.0"},
        {100000, "100000", "100000.0"},
        {1e6, "1000000", "1000000.0"},
        {123456789.25, "123456789.25", "123456789.25"},
        {1e-8, "0.00000001", "0.00000001"},
        {1e15, "1000000000000000", "1000000000000000.0"},
        {-2.5, "-2.5", "-2.5"},
    };
    for (const auto& c : cases) {
        FieldWriter w;
        w.add_decimal(c.value).add_double(c.value);
        auto p = std::move(w).finish();
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(*p, payload_of({c.decimal, c.price})) << c.value;
        // The text reads back as the same double.
        FieldReader r(*p);
        // Reads follow the order of the writes, decimal first. The comparison is exact, so the
        // text must carry enough digits to restore the value.
        EXPECT_EQ(r.decimal(), c.value);
        EXPECT_EQ(r.dbl(), c.value);
    }
}

// Unnamed fields are counted from 1 in writer errors: 81 is field 1 and the bad text field 2. The
// reader's failures count from 0. Control characters, 0x7f included, are reported by their hex
// code, other non-ASCII text is quoted whole.
TEST(FieldWriter, RefusesTextThatIsNotPrintableAscii) {
    struct Case {
        std::string text;
        const char* name;      // "" writes an unnamed field
        std::string expected;  // the error text
    };
    const Case cases[] = {
        {"AA\0PL"s, "symbol", "symbol contains a control character (0x00)"},
        {"line\nbreak"s, "", "request field 2 contains a control character (0x0a)"},
        {"del\x7f"s, "", "request field 2 contains a control character (0x7f)"},
        {"Nestl\xc3\xa9"s, "pattern", "pattern is not ASCII text: 'Nestl\xc3\xa9' (TWS takes ASCII only)"},
        {"\xe2\x82\xac"s, "", "request field 2 is not ASCII text: '\xe2\x82\xac' (TWS takes ASCII only)"},
    };
    for (const auto& c : cases) {
        FieldWriter w;
        w.add(81);
        if (*c.name) w.add_text(c.name, c.text); else w.add(std::string_view(c.text));
        // A good field added after the bad one must not clear the error, which surfaces only in
        // finish().
        w.add("later");
        auto p = std::move(w).finish();
        ASSERT_FALSE(p.has_value()) << c.expected;
        EXPECT_EQ(p.error().message(), c.expected);
    }
    FieldWriter ok;
    // Spaces, punctuation and empty text are all accepted.
    ok.add_text("tags", "AccountType,$LEDGER:ALL ~!@#").add("");
    EXPECT_TRUE(std::move(ok).finish().has_value());
}

TEST(UnicodeEscapes, Decoding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"Order Canceled - reason:", "Order Canceled - reason:"},
        {"\\u8ba2\\u5355", "\xe8\xae\xa2\xe5\x8d\x95"},          // CJK
        {"caf\\u00e9", "caf\xc3\xa9"},                            // two-byte
        {"\\u0041", "A"},
        {"\\ud83d\\ude00!", "\xf0\x9f\x98\x80!"},                 // surrogate pair
        {"\\ud83dx", "\xef\xbf\xbdx"},                            // lone high surrogate
        {"\\ude00", "\xef\xbf\xbd"},                              // lone low surrogate
        {"\\u12", "\\u12"},                                       // incomplete stays
        {"\\u12zz", "\\u12zz"},
        {"C:\\users", "C:\\users"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_unicode_escapes(in), out) << in;
}

}  // namespace
}  // namespace corvane::tws
