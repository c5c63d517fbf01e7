// Splitting Atmosphere text frames into tracking id and messages, with the debug trail of
// dropped parts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dxtrade/debug_capture.h"
#include "dxtrade/wire.h"

namespace corvane::dxtrade::types {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using corvane::testing::debug_lines;

const std::string kId = "3f1c2a9e-7b4d-4e8a-9c61-0d5e2b7a4f13";
const std::string kId2 = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const std::string kQuote = R"({"type":"QUOTE","body":[{"symbol":"A","bid":1}]})";

struct Parsed {
    AtmosphereFrame frame;
    std::vector<std::string> lines;  // "[ws]" debug lines
};

Parsed parse(const std::string& text) {
    Parsed p;
    p.lines = debug_lines([&] { p.frame = parse_atmosphere_frame(text); });
    return p;
}

std::vector<std::string> types_of(const AtmosphereFrame& frame) {
    std::vector<std::string> out;
    for (const auto& m : frame.messages) {
        if (std::holds_alternative<messages::Quotes>(m)) out.push_back("QUOTE");
        else if (auto* u = std::get_if<messages::Unhandled>(&m)) out.push_back("Unhandled:" + u->msg_type);
        else out.push_back("#" + std::to_string(m.index()));
    }
    return out;
}

TEST(AtmosphereFrame, SplitsPartsAndSkipsNumbers) {
    struct Case {
        std::string text;
        std::vector<std::string> types;
        std::optional<std::string> tracking_id;
        std::size_t debug_lines;  // "[ws] Got message" lines included
    } cases[] = {
        {std::to_string(kQuote.size()) + "|" + kQuote + "|", {"QUOTE"}, std::nullopt, 1},
        {kQuote, {"QUOTE"}, std::nullopt, 1},
        {"12|" + kQuote + "|13|" + kQuote + "|", {"QUOTE", "QUOTE"}, std::nullopt, 2},
        {"1|22|333||", {}, std::nullopt, 0},
        {"|||", {}, std::nullopt, 0},
        {"", {}, std::nullopt, 0},
        {"0", {}, std::nullopt, 0},
        {kId + "|0|X|", {}, kId, 1},
        {kId + "|" + kQuote, {"QUOTE"}, kId, 1},
        {std::string(36, '7'), {}, std::nullopt, 0},
        {R"({"type":"ODD","body":1}|)", {"Unhandled:ODD"}, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = parse(c.text);
        EXPECT_EQ(types_of(p.frame), c.types);
        EXPECT_EQ(p.frame.tracking_id, c.tracking_id);
        EXPECT_EQ(p.lines.size(), c.debug_lines) << ::testing::PrintToString(p.lines);
    }
}

TEST(AtmosphereFrame, TrackingIdRecognition) {
    EXPECT_TRUE(is_tracking_id(kId));
    EXPECT_TRUE(is_tracking_id(kId2));
    EXPECT_TRUE(is_tracking_id(std::string(36, '-')));
    EXPECT_TRUE(is_tracking_id(std::string(36, '7')));  // the frame parser skips it as a number first
    EXPECT_FALSE(is_tracking_id(kId.substr(1)));
    EXPECT_FALSE(is_tracking_id(kId + "a"));
    EXPECT_FALSE(is_tracking_id("3f1c2a9e-7b4d-4e8a-9c61-0d5e2b7a4f1g"));
    EXPECT_FALSE(is_tracking_id("3f1c2a9e 7b4d-4e8a-9c61-0d5e2b7a4f13"));
}

TEST(AtmosphereFrame, ReportsGotMessageWithAccountIdAsJson) {
    auto p = parse(R"(5|{"type":"X","accountId":"A-1"}|5|{"type":"Y","accountId":12}|{"type":"Z"}|)");
    EXPECT_THAT(p.lines, ElementsAre(R"([ws] Got message type=X accountId="A-1")",
                                     "[ws] Got message type=Y accountId=12", "[ws] Got message type=Z accountId=null"));
}

TEST(AtmosphereFrame, FirstTrackingIdWinsLaterOnesAreNonJson) {
    auto p = parse(kId + "|" + kId2 + "|");
    EXPECT_EQ(p.frame.tracking_id, kId);
    EXPECT_THAT(p.frame.messages, IsEmpty());
    EXPECT_THAT(p.lines, ElementsAre("[ws] Non-JSON frame part (36 chars): " + kId2));
}

TEST(AtmosphereFrame, IdNumberAndLetterGiveOneNonJsonLine) {
    auto p = parse(kId + "|0|X");
    EXPECT_EQ(p.frame.tracking_id, kId);
    EXPECT_THAT(p.frame.messages, IsEmpty());
    EXPECT_THAT(p.lines, ElementsAre("[ws] Non-JSON frame part (1 chars): X"));
}

TEST(AtmosphereFrame, BarInsideAStringCutsTheMessageApart) {
    auto p = parse(R"(40|{"type":"QUOTE","body":[{"symbol":"A|B"}]}|)");
    EXPECT_THAT(p.frame.messages, IsEmpty());
    ASSERT_EQ(p.lines.size(), 2u);
    EXPECT_TRUE(p.lines[0].starts_with(R"([ws] Failed to parse envelope: )")) << p.lines[0];
    EXPECT_TRUE(p.lines[0].ends_with(R"( | raw: {"type":"QUOTE","body":[{"symbol":"A)")) << p.lines[0];
    EXPECT_EQ(p.lines[1], R"([ws] Non-JSON frame part (5 chars): B"}]})");
}

TEST(AtmosphereFrame, EnvelopeErrorsAreReportedAndDropped) {
    auto p = parse(R"({"body":[]}|{"type":"A","type":"A"}|  {"type":"Q"} x|)" + kQuote);
    EXPECT_EQ(types_of(p.frame), std::vector<std::string>{"QUOTE"});
    ASSERT_EQ(p.lines.size(), 4u);
    EXPECT_EQ(p.lines[0], R"([ws] Failed to parse envelope: missing field `type` | raw: {"body":[]})");
    EXPECT_EQ(p.lines[1],
              R"([ws] Failed to parse envelope: duplicate field `type` | raw: {"type":"A","type":"A"})");
    EXPECT_EQ(p.lines[2], R"([ws] Non-JSON frame part (16 chars):   {"type":"Q"} x)");
    EXPECT_EQ(p.lines[3], "[ws] Got message type=QUOTE accountId=null");
}

TEST(AtmosphereFrame, EchoesAreCutOnCharacterBoundaries) {
    // 250 two-byte characters: the non-JSON echo keeps 200 of them (400 bytes).
    std::string text;
    for (int i = 0; i < 250; ++i) text += "é";
    auto non_json = parse(text);
    ASSERT_EQ(non_json.lines.size(), 1u);
    const std::string prefix = "[ws] Non-JSON frame part (500 chars): ";
    ASSERT_TRUE(non_json.lines[0].starts_with(prefix));
    EXPECT_EQ(non_json.lines[0].substr(prefix.size()), text.substr(0, 400));

    // A broken envelope of 400 characters, partly three-byte ones: 300 characters are echoed.
    std::string broken = "{\"type\":\"";
    while (broken.size() < 200) broken += "a";
    std::string tail;
    for (int i = 0; i < 200; ++i) tail += "€";
    broken += tail;
    auto envelope = parse(broken);
    ASSERT_EQ(envelope.lines.size(), 1u);
    const auto& line = envelope.lines[0];
    const std::string echoed = line.substr(line.find(" | raw: ") + 8);
    EXPECT_EQ(echoed, std::string(utf8_prefix(broken, 300)));
    EXPECT_EQ(echoed.size(), 200u + 100u * 3u);
}

TEST(AtmosphereFrame, MessagesKeepFrameOrder) {
    auto p = parse(R"(1|{"type":"ACCOUNTS","body":{}}|2|{"type":"QUOTE","body":[]}|3|{"type":"ORDERS","body":[]}|)");
    ASSERT_EQ(p.frame.messages.size(), 3u);
    EXPECT_EQ(p.frame.messages[0].index(), 0u);
    EXPECT_EQ(p.frame.messages[1].index(), 6u);
    EXPECT_EQ(p.frame.messages[2].index(), 3u);
}

}  // namespace
}  // namespace corvane::dxtrade::types
