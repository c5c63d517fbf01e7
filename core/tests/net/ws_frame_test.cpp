// The frame codec and message assembly, driven with byte vectors (no socket).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/websocket_frame.h"
#include "net/websocket_message.h"
#include "util/utf8.h"

namespace corvane::net {
namespace {

using Status = DecodeResult::Status;

// Each int is narrowed to one byte, so a case can spell out values above 127 and zeros in the
// middle, which a plain string literal would cut short: bytes({0x82, 0}) is two bytes long.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The marker 126 in the length field says that a two-byte big-endian length follows. n must be at
// most 65535, as higher bits are lost in the cast to char: 200 gives 0, 200. The form is used
// whatever n is, so even 101, which would fit in the short form, is written this way. The mask bit
// stays clear, as in a server frame.
std::string header16(int b0, std::size_t n) { return bytes({b0, 126, int(n >> 8), int(n & 0xFF)}); }

// The marker 127 announces an eight-byte length, written from the highest byte down. 70000 is
// 0x11170, so the bytes after the marker are 0, 0, 0, 0, 0, 0x01, 0x11, 0x70.
std::string header64(int b0, std::uint64_t n) {
    std::string out = bytes({b0, 127});
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    return out;
}

// One row of the decoder table. The expected status decides which of the later fields are
// compared; in the other rows they are filler that keeps the initialiser complete.
struct DecodeCase {
    const char* name;
    std::string input;
    std::size_t max_frame;
    Status status;
    // A needed count of 0 means the header itself is cut, so the frame's size is not known yet.
    // Once the header is whole, it is the size of the entire frame: a two-byte header announcing 5
    // bytes gives 7, even though 4 bytes are already there.
    std::size_t consumed_or_needed;  // Complete: consumed; NeedMore: needed
    bool fin;
    Opcode opcode;
    std::string payload;
    std::string error;  // Failed: the client's text
};

class DecodeFrameTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFrameTest, Decodes) {
    const DecodeCase& c = GetParam();
    const DecodeResult r = decode_frame(c.input, c.max_frame);
    // A wrong status ends the case here, because the switch follows the expected status and would
    // otherwise compare fields that belong to another outcome.
    ASSERT_EQ(r.status, c.status);
    switch (c.status) {
        case Status::Complete:
            // Consumed covers this frame alone, so a caller can drop that many bytes and decode
            // again. In trailing_bytes_stay the input has 5 bytes and 3 are consumed, leaving the
            // next frame's two.
            EXPECT_EQ(r.consumed, c.consumed_or_needed);
            EXPECT_EQ(r.frame.fin, c.fin);
            EXPECT_EQ(r.frame.opcode, c.opcode);
            EXPECT_EQ(r.frame.payload, c.payload);
            break;
        case Status::NeedMore:
            EXPECT_EQ(r.needed, c.consumed_or_needed);
            break;
        case Status::Failed:
            // The error is compared as its full text, so a change of wording in describe() breaks
            // these rows.
            EXPECT_EQ(describe(r.error), c.error);
            break;
    }
}

// The two payloads force the longer length forms: 200 is above the 125 that fit in the short form,
// and 70000 is above 65535. With headers of 4 and 10 bytes the frames come to 204 and 70010.
const std::string k200(200, 'a');
const std::string k70000(70000, 'b');

// The failing rows carry little or no payload on purpose: the decoder must refuse from the header
// and not ask for more bytes first. The limits are chosen so that one rule can fire: len64_top_bit
// allows SIZE_MAX, leaving only the length's top bit to object to, and control_too_big allows
// 1000, so its 126 bytes break the control frame rule and not the size limit. The row names become
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeFrameTest,
    ::testing::Values(
        DecodeCase{"text", bytes({0x81, 2, 'H', 'i'}), 100, Status::Complete, 4, true, Opcode::Text, "Hi", ""},
        DecodeCase{"empty_binary", bytes({0x82, 0}), 100, Status::Complete, 2, true, Opcode::Binary, "", ""},
        DecodeCase{"first_fragment", bytes({0x01, 1, 'x'}), 100, Status::Complete, 3, false, Opcode::Text, "x", ""},
        DecodeCase{"continuation", bytes({0x80, 1, 'y'}), 100, Status::Complete, 3, true, Opcode::Continuation, "y", ""},
        DecodeCase{"trailing_bytes_stay", bytes({0x89, 1, 'p', 0x81, 0}), 100, Status::Complete, 3, true, Opcode::Ping, "p", ""},
        DecodeCase{"len16", header16(0x82, 200) + k200, 1000, Status::Complete, 204, true, Opcode::Binary, k200, ""},
        DecodeCase{"len64", header64(0x81, 70000) + k70000, 100000, Status::Complete, 70010, true, Opcode::Text, k70000, ""},
        DecodeCase{"empty_input", "", 100, Status::NeedMore, 0, false, Opcode::Text, "", ""},
        DecodeCase{"one_byte", bytes({0x81}), 100, Status::NeedMore, 0, false, Opcode::Text, "", ""},
        DecodeCase{"partial_len16", bytes({0x81, 126, 0}), 1000, Status::NeedMore, 0, false, Opcode::Text, "", ""},
        DecodeCase{"partial_payload", bytes({0x81, 5, 'a', 'b'}), 100, Status::NeedMore, 7, false, Opcode::Text, "", ""},
        DecodeCase{"partial_len16_payload", header16(0x82, 200) + "abc", 1000, Status::NeedMore, 204, false, Opcode::Text, "", ""},
        DecodeCase{"masked_server_frame", bytes({0x81, 0x82, 1, 2, 3, 4, 'H' ^ 1, 'i' ^ 2}), 100, Status::Failed, 0, false, Opcode::Text, "",
                   "WebSocket protocol error: Received a masked frame from the server"},
        DecodeCase{"oversize_before_payload", header16(0x82, 101), 100, Status::Failed, 0, false, Opcode::Text, "",
                   "Space limit exceeded: Frame of 101 bytes exceeds the limit of 100 bytes"},
        DecodeCase{"oversize_len64", header64(0x82, 1ull << 40), 16u << 20, Status::Failed, 0, false, Opcode::Text, "",
                   "Space limit exceeded: Frame of 1099511627776 bytes exceeds the limit of 16777216 bytes"},
        DecodeCase{"len64_top_bit", header64(0x82, 1ull << 63), SIZE_MAX, Status::Failed, 0, false, Opcode::Text, "",
                   "WebSocket protocol error: Invalid frame length"},
        DecodeCase{"opcode_3", bytes({0x83, 0}), 100, Status::Failed, 0, false, Opcode::Text, "", "WebSocket protocol error: Unknown opcode 3"},
        DecodeCase{"opcode_11", bytes({0x8B, 0}), 100, Status::Failed, 0, false, Opcode::Text, "", "WebSocket protocol error: Unknown opcode 11"},
        DecodeCase{"reserved_bit", bytes({0xC1, 0}), 100, Status::Failed, 0, false, Opcode::Text, "",
                   "WebSocket protocol error: Reserved bits are non-zero"},
        DecodeCase{"fragmented_ping", bytes({0x09, 0}), 100, Status::Failed, 0, false, Opcode::Text, "",
                   "WebSocket protocol error: Fragmented control frame"},
        DecodeCase{"fragmented_close", bytes({0x08, 0}), 100, Status::Failed, 0, false, Opcode::Text, "",
                   "WebSocket protocol error: Fragmented control frame"},
        DecodeCase{"control_too_big", bytes({0x8A, 126, 0, 126}), 1000, Status::Failed, 0, false, Opcode::Text, "",
                   "WebSocket protocol error: Control frame too big"}),
    [](const auto& info) { return std::string(info.param.name); });

// The mask is passed in, which makes the output predictable. The second byte has 0x80 set in
// addition to the length, and the four mask bytes come before the payload, even when it is empty
// as in the Close frame.
TEST(EncodeClientFrame, MasksPayloadAndPicksLengthForm) {
    const std::array<std::uint8_t, 4> mask{0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(encode_client_frame(Opcode::Text, "Hi", mask),
              bytes({0x81, 0x82, 0x11, 0x22, 0x33, 0x44, 'H' ^ 0x11, 'i' ^ 0x22}));
    EXPECT_EQ(encode_client_frame(Opcode::Close, "", mask), bytes({0x88, 0x80, 0x11, 0x22, 0x33, 0x44}));

    // The header here is what precedes the mask: the opcode byte and the length field.
    struct Size {
        std::size_t n;
        std::string header;
    };
    // The sizes sit on both sides of each switch of length form: 125 is the last that fits in the
    // second byte, 126 and 65535 are the ends of the two-byte form, and 65536 is the first to need
    // eight bytes.
    for (const Size& s : {Size{125, bytes({0x82, 0x80 | 125})},
                          Size{126, bytes({0x82, 0x80 | 126, 0, 126})},
                          Size{65535, bytes({0x82, 0x80 | 126, 0xFF, 0xFF})},
                          Size{65536, bytes({0x82, 0x80 | 127, 0, 0, 0, 0, 0, 1, 0, 0})}}) {
        const std::string payload(s.n, 'z');
        const std::string frame = encode_client_frame(Opcode::Binary, payload, mask);
        // The 4 is the mask key: 126 bytes make 4 + 4 + 126 = 134. A wrong size stops the test
        // before substr() is asked for a position that may lie past the end.
        ASSERT_EQ(frame.size(), s.header.size() + 4 + s.n) << s.n;
        EXPECT_EQ(frame.substr(0, s.header.size()), s.header) << s.n;
        std::string unmasked = frame.substr(s.header.size() + 4);
        // XOR with the same byte twice restores the original, and the key repeats every four
        // bytes, so payload byte 5 is unmasked with mask[1].
        for (std::size_t i = 0; i < unmasked.size(); ++i) unmasked[i] ^= static_cast<char>(mask[i & 3]);
        EXPECT_EQ(unmasked, payload) << s.n;
    }
}

// The answer is true in two situations: a whole frame with the final bit is there, or the header
// is already bad enough to be refused, so waiting for its payload would be pointless. A whole
// frame without the final bit gives false, since its message goes on in a later frame.
TEST(EndsMessageNow, OnlyWhenDecodingNeedsNoMoreBytes) {
    struct Case {
        const char* name;
        std::string input;
        bool now;
    };
    // 300 bytes need the two-byte length, written as 1, 44. The short row keeps that header but
    // drops one payload byte, so 299 are present where 300 are announced.
    const std::string big(300, 'x');
    const Case cases[] = {
        {"empty", "", false},
        {"one header byte", bytes({0x81}), false},
        {"whole final text", bytes({0x81, 2, 'h', 'i'}) + "trailing", true},
        {"payload short by one", bytes({0x81, 3, 'h', 'i'}), false},
        {"whole ping", bytes({0x89, 0}), true},
        {"whole frame that is not final", bytes({0x01, 1, 'a'}), false},
        {"whole final continuation", bytes({0x80, 1, 'a'}), true},
        {"16-bit length cut", bytes({0x81, 126, 1}), false},
        {"16-bit length whole", header16(0x81, big.size()) + big, true},
        {"16-bit length short", header16(0x81, big.size()) + big.substr(1), false},
        {"64-bit length far beyond", header64(0x81, 1ull << 40), false},
        {"masked (refused at once)", bytes({0x81, 0x85}), true},
        {"reserved bits (refused at once)", bytes({0xC1, 5}), true},
        {"unknown opcode (refused at once)", bytes({0x83, 5}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(ends_message_now(c.input), c.now) << c.name;
}

// Whole frames are the common case in the table, so only fragments that have a successor pass
// false.
Frame frame(Opcode op, std::string payload, bool fin = true) { return Frame{fin, op, std::move(payload)}; }

// What one push must return. Opcode and data count only for Complete, and error only for Failed.
struct Expect {
    AssembleResult::Status status;
    Opcode opcode;
    std::string data;
    std::string error;
};

// The Text opcode here and in error() is filler, as the test does not compare it for these
// statuses.
Expect pending() { return {AssembleResult::Status::Pending, Opcode::Text, "", ""}; }
Expect done(Opcode op, std::string data) { return {AssembleResult::Status::Complete, op, std::move(data), ""}; }
Expect error(std::string text) { return {AssembleResult::Status::Failed, Opcode::Text, "", std::move(text)}; }

// The two vectors run in parallel: results[i] is the outcome of pushing frames[i], so every frame
// needs an entry, including those that only leave a message pending.
struct AssembleCase {
    const char* name;
    std::size_t max_message;
    std::vector<Frame> frames;
    std::vector<Expect> results;
};

class AssembleTest : public ::testing::TestWithParam<AssembleCase> {};

TEST_P(AssembleTest, Joins) {
    const AssembleCase& c = GetParam();
    // Without equal lengths the loop would index past the end of results.
    ASSERT_EQ(c.frames.size(), c.results.size());
    // One assembler takes all the frames of a case, so what an earlier fragment left behind is
    // there for the next one.
    MessageAssembler assembler(c.max_message);
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const AssembleResult r = assembler.push(c.frames[i]);
        const Expect& e = c.results[i];
        // The case stops at the first wrong status, since the results after it depend on the state
        // the assembler should have reached.
        ASSERT_EQ(r.status, e.status) << "frame " << i;
        if (r.status == AssembleResult::Status::Complete) {
            EXPECT_EQ(r.message.opcode, e.opcode) << "frame " << i;
            EXPECT_EQ(r.message.data, e.data) << "frame " << i;
        }
        if (r.status == AssembleResult::Status::Failed) {
            EXPECT_EQ(describe(r.error), e.error) << "frame " << i;
        }
    }
}

// Three bytes for one character, so it can be cut between two fragments.
const std::string kEuro = "\xE2\x82\xAC";

// Control frames complete at once and leave the fragments around them alone: "ab", "cd" and "ef"
// still join. UTF-8 is judged on the joined text, so a first fragment ending inside a character is
// only pending. The limit is inclusive and counts the whole message: 2 + 2 bytes pass a limit of
// 4, 3 + 2 fail. The close codes are big-endian: 0x03E8 is 1000 and 0x03ED is 1005. The literal
// before "bye" is split because the b would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, AssembleTest,
    ::testing::Values(
        AssembleCase{"whole_text", 100, {frame(Opcode::Text, "hello")}, {done(Opcode::Text, "hello")}},
        AssembleCase{"fragments_with_control_between", 100,
                     {frame(Opcode::Binary, "ab", false), frame(Opcode::Ping, "p"), frame(Opcode::Continuation, "cd", false),
                      frame(Opcode::Pong, "q"), frame(Opcode::Continuation, "ef")},
                     {pending(), done(Opcode::Ping, "p"), pending(), done(Opcode::Pong, "q"),
                      done(Opcode::Binary, "abcdef")}},
        AssembleCase{"text_split_inside_a_character", 100,
                     {frame(Opcode::Text, "price " + kEuro.substr(0, 1), false), frame(Opcode::Continuation, kEuro.substr(1))},
                     {pending(), done(Opcode::Text, "price " + kEuro)}},
        AssembleCase{"second_message_after_first", 100,
                     {frame(Opcode::Text, "a", false), frame(Opcode::Continuation, "b"), frame(Opcode::Binary, "c")},
                     {pending(), done(Opcode::Text, "ab"), done(Opcode::Binary, "c")}},
        AssembleCase{"continuation_without_start", 100, {frame(Opcode::Continuation, "x")},
                     {error("WebSocket protocol error: Continuation frame without a message to continue")}},
        AssembleCase{"data_frame_inside_fragmented", 100, {frame(Opcode::Text, "a", false), frame(Opcode::Text, "b")},
                     {pending(), error("WebSocket protocol error: New data frame while a fragmented message is in progress")}},
        AssembleCase{"exactly_the_limit", 4, {frame(Opcode::Binary, "ab", false), frame(Opcode::Continuation, "cd")},
                     {pending(), done(Opcode::Binary, "abcd")}},
        AssembleCase{"over_the_limit_across_fragments", 4, {frame(Opcode::Binary, "abc", false), frame(Opcode::Continuation, "de")},
                     {pending(), error("Space limit exceeded: Message of 5 bytes exceeds the limit of 4 bytes")}},
        AssembleCase{"invalid_utf8_text", 100, {frame(Opcode::Text, "\xC0\xAF")}, {error("UTF-8 encoding error")}},
        AssembleCase{"binary_is_not_checked", 100, {frame(Opcode::Binary, "\xC0\xAF")}, {done(Opcode::Binary, "\xC0\xAF")}},
        AssembleCase{"close_empty", 100, {frame(Opcode::Close, "")}, {done(Opcode::Close, "")}},
        AssembleCase{"close_with_code", 100, {frame(Opcode::Close, "\x03\xE8" "bye")}, {done(Opcode::Close, "\x03\xE8" "bye")}},
        AssembleCase{"close_one_byte", 100, {frame(Opcode::Close, "\x03")},
                     {error("WebSocket protocol error: Close frame with a one-byte payload")}},
        AssembleCase{"close_reserved_code", 100, {frame(Opcode::Close, "\x03\xED")},
                     {error("WebSocket protocol error: Invalid close status code 1005")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, AcceptsWellFormedAndRejectsTheRest) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The rejected inputs are, in order: overlong forms of two and three bytes, a surrogate, a
    // value above U+10FFFF, a sequence cut short, a continuation byte on its own, and a byte that
    // UTF-8 does not use.
    for (const Case& c : {Case{"", true}, Case{"plain", true}, Case{kEuro, true}, Case{"\xF0\x9D\x84\x9E", true},
                          Case{"\xC0\xAF", false}, Case{"\xE0\x80\xAF", false}, Case{"\xED\xA0\x80", false},
                          Case{"\xF4\x90\x80\x80", false}, Case{"\xE2\x82", false}, Case{"\x80", false},
                          Case{"\xFF", false}}) {
        // PrintToString escapes bytes that cannot be printed, so a failure shows which sequence it
        // was.
        EXPECT_EQ(util::is_valid_utf8(c.text), c.valid) << ::testing::PrintToString(c.text);
    }
}

// ASCII is stepped over in blocks: a sequence is judged the same at every offset of a long ASCII
// run, at a block's edge, inside one and in the tail after the last whole block.
TEST(Utf8, ASequenceIsJudgedTheSameAnywhereInALongAsciiRun) {
    struct Case {
        std::string sequence;
        bool valid;
    };
    for (const Case& c : {Case{kEuro, true}, Case{"\xC0\xAF", false}, Case{"\xE2\x82", false}, Case{"\x80", false}}) {
        // Offsets 0 to 70 put the sequence at every position of a block of up to 64 bytes and
        // across its edge into the next.
        for (std::size_t offset = 0; offset <= 70; ++offset) {
            // With 0 bytes after it the sequence ends the text, which is where a cut one could be
            // read past the end. The other counts follow it with ASCII, which cannot complete a
            // cut sequence, so the verdict must stay the same.
            for (std::size_t after : {0, 1, 9, 40}) {
                const std::string text = std::string(offset, 'a') + c.sequence + std::string(after, 'b');
                EXPECT_EQ(util::is_valid_utf8(text), c.valid) << ::testing::PrintToString(c.sequence) << " at "
                                                              << offset << ", " << after << " bytes after";
            }
        }
    }
}

}  // namespace
}  // namespace corvane::net
