/*
 * Checks both directions of the control stream against literal texts: decoding and writing
 * transport frames, the size limit, the state that FrameReader keeps between calls, and the
 * reading, checking and writing of envelopes. Many cases are rows of an input and its expected
 * result. In the reader tests the order of calls matters, because a call sees what earlier ones
 * left pending, held or spent.
 */
#include "features/p2p/control_frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "features/p2p/envelope.h"

namespace pelmora::p2p {
namespace {

using Kind = ControlFrameParse::Kind;

TEST(TransportControlFrames, DecodeByTheirTag) {
  const TransportControl ping{Ping{}};
  const TransportControl pong{Pong{}};
  // Objects and arrays both decode, an unknown member is ignored, and the last of two "t" members
  // wins. The ideographic space U+3000 around a frame is trimmed, while spaces inside device_label
  // stay. 4294967295 is the largest std::uint32_t.
  const std::pair<std::string, TransportControl> decoded[] = {
      {R"({"t":"ping","extra":1})", ping},
      {R"(["ping"])", ping},
      {R"({"t":"ping","t":"pong"})", pong},
      {"\u3000{\"t\":\"ping\"}\u3000", ping},
      {R"({"t":"hello","protocol":4294967295,"app_version":"1.2","device_label":" 手机 "})",
       TransportControl{Hello{4294967295u, "1.2", " 手机 "}}},
      {R"(["hello",1,"1.0","Pixel"])", TransportControl{Hello{1, "1.0", "Pixel"}}},
  };
  for (const auto& [text, frame] : decoded) {
    const ControlFrameParse parsed = read_transport_control(text);
    // Must end the test on a mismatch: control is empty for the other kinds and is dereferenced
    // below.
    ASSERT_EQ(parsed.kind, Kind::Control) << text << ": " << parsed.text;
    EXPECT_EQ(*parsed.control, frame) << text;
  }
}

TEST(TransportControlFrames, TellUnknownFromMalformed) {
  // Each row has a non-empty string tag, so a failed decode still reports it. 4294967296 is one
  // more than protocol can hold, and "Ping" fails because tags are case-sensitive.
  const std::pair<std::string, std::string> unknown[] = {
      {R"({"t":"hello","protocol":1,"app_version":"1"})", "hello"},
      {R"({"t":"hello","protocol":"1","app_version":"1","device_label":"x"})", "hello"},
      {R"({"t":"hello","protocol":1.5,"app_version":"1","device_label":"x"})", "hello"},
      {R"({"t":"hello","protocol":-1,"app_version":"1","device_label":"x"})", "hello"},
      {R"({"t":"hello","protocol":4294967296,"app_version":"1","device_label":"x"})", "hello"},
      {R"({"t":"bye"})", "bye"},
      {R"({"t":"Ping"})", "Ping"},
  };
  for (const auto& [text, tag] : unknown) {
    const ControlFrameParse parsed = read_transport_control(text);
    EXPECT_EQ(parsed.kind, Kind::UnknownMsg) << text;
    EXPECT_EQ(parsed.text, tag) << text;
  }
  // None of these yields a tag: it is empty, not a string or absent, or the text as a whole is not
  // JSON. An array has no "t" member, so ["ping",1] lands here although it starts with a known
  // tag.
  for (const std::string text :
       {R"({"t":""})", R"({"t":5})", R"({"x":1})", R"(["ping",1])", R"({"t":"ping"} x)", "7"}) {
    const ControlFrameParse parsed = read_transport_control(text);
    EXPECT_EQ(parsed.kind, Kind::Malformed) << text;
    EXPECT_FALSE(parsed.text.empty()) << text;
  }
  for (const std::string blank : {"", "   ", "\r"}) {
    EXPECT_EQ(read_transport_control(blank).text, "空行");
  }
  EXPECT_NE(read_transport_control("{").text.find("line 1 column"), std::string::npos);
}

TEST(TransportControlFrames, AreToldApartFromEnvelopes) {
  EXPECT_TRUE(is_envelope_frame(R"({"v":1,"type":"x","t":"ping"})"));
  EXPECT_FALSE(is_envelope_frame(R"({"t":"ping"})"));
  // The frame is parsed untrimmed and U+3000 is not JSON whitespace; read_transport_control trims
  // first and would accept the same padding.
  EXPECT_FALSE(is_envelope_frame("\u3000{\"v\":1,\"type\":\"x\"}"));
  EXPECT_FALSE(is_envelope_frame(R"([1,"type"])"));
}

TEST(TransportControlFrames, AreWrittenSortedOnOneLine) {
  EXPECT_EQ(*encode_control_frame(write_transport_control({Pong{}})), "{\"t\":\"pong\"}\n");
  EXPECT_EQ(*encode_control_frame(write_transport_control({Hello{3, "1.0", "桌面"}})),
            "{\"app_version\":\"1.0\",\"device_label\":\"桌面\",\"protocol\":3,\"t\":\"hello\"}\n");
  EXPECT_EQ(describe({Ping{}}), "Ping");
}

TEST(ControlFrameLimits, HoldInBothDirections) {
  // {"s":"…"} plus the line feed, at exactly the limit and one byte over.
  const auto frame_of = [](std::size_t total) {
    // Nine bytes surround the letters: six in {"s":", two in "} and the line feed. At the limit
    // that leaves 4,194,295 letters.
    return json::Value(json::Object{{"s", std::string(total - 9, 'a')}});
  };
  EXPECT_EQ(encode_control_frame(frame_of(kControlFrameLimit))->size(), kControlFrameLimit);
  EXPECT_EQ(encode_control_frame(frame_of(kControlFrameLimit + 1)).error().message,
            "控制消息超出上限：4194305 > 4194304");

  FrameReader exact;
  // The reader leaves the line feed out of the count, so 4,194,304 letters fit in front of it.
  auto frames = exact.feed(std::string(kControlFrameLimit, 'a') + "\n");
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ((*frames)[0].size(), kControlFrameLimit);

  FrameReader over;
  // Reaching the limit without a line feed is still accepted as pending; the next byte would make
  // 4,194,305.
  ASSERT_TRUE(over.feed(std::string(kControlFrameLimit, 'a')));
  EXPECT_EQ(over.feed("a").error().message, "控制流单帧超出上限（对端可能没有按行分帧）");
}

TEST(ControlFrameReader, SplitsLinesAcrossReads) {
  FrameReader reader;
  EXPECT_TRUE(reader.feed("{\"t\":")->empty());
  // Completes the pending half; then "second" loses one of its two carriage returns, and "la"
  // stays pending for finish.
  EXPECT_EQ(*reader.feed("\"ping\"}\r\nsecond\r\r\nla"),
            (std::vector<std::string>{"{\"t\":\"ping\"}", "second\r"}));
  EXPECT_EQ(**reader.finish(), "la");
  EXPECT_FALSE(*reader.finish());

  FrameReader broken;
  // No good frame came first, so the fault is returned by this same call.
  auto refused = broken.feed("\xff\xfe\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "控制流内容不是合法 UTF-8");
  EXPECT_NE(refused.error().cause, nullptr);

  // A good frame in the same read as a bad one still arrives, and the fault follows it.
  FrameReader mixed;
  EXPECT_EQ(*mixed.feed("{\"t\":\"ping\"}\n\xff\n{\"t\":\"pong\"}\n"),
            std::vector<std::string>{"{\"t\":\"ping\"}"});
  // Delivers the held fault without reading "more"; the pong line of the earlier read was dropped
  // as well.
  auto fault = mixed.feed("more\n");
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().message, "控制流内容不是合法 UTF-8");
  EXPECT_TRUE(mixed.feed("{\"t\":\"ping\"}\n")->empty());
  EXPECT_FALSE(*mixed.finish());

  FrameReader endless;
  EXPECT_EQ(*endless.feed("ok\n" + std::string(kControlFrameLimit + 1, 'x')),
            std::vector<std::string>{"ok"});
  // finish hands over a held fault just as feed does, so a stream that ends here still reports it.
  EXPECT_EQ(endless.finish().error().message, "控制流单帧超出上限（对端可能没有按行分帧）");
}

TEST(Envelopes, AreCheckedInOrder) {
  const std::string id512(512, 'i');
  // The first row breaks two rules, and the version is reported because it is checked before the
  // id. The long ids show that the limit counts bytes: 512 letters plus one, and 171 characters of
  // three bytes each, both make 513.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"v":2,"id":" ","type":"t","body":{}})", "unsupported protocol major 2"},
      {R"({"v":1,"id":"   ","type":"t","body":{}})", "invalid message id"},
      {"{\"v\":1,\"id\":\"\u3000\",\"type\":\"t\",\"body\":{}}", "invalid message id"},
      {R"({"v":1,"id":")" + id512 + R"(x","type":"t","body":{}})", "invalid message id"},
      {R"({"v":1,"id":")" +
           [] {
             std::string text;
             for (int i = 0; i < 171; ++i) text += "界";
             return text;
           }() +
           R"(","type":"t","body":{}})",
       "invalid message id"},
      {R"({"v":1,"id":"a","type":"","body":{}})", "invalid message type"},
      {R"({"v":1,"id":"a","type":"t","body":[]})", "message body must be an object"},
      {R"({"v":1,"id":"a","type":"t","body":null})", "message body must be an object"},
      {R"({"v":1,"id":"a","type":"t","body":{},"requestId":""})", "invalid request id"},
      {R"({"v":1,"id":"a","type":"t","body":{},"replyTo":")" + id512 + R"(r"})",
       "invalid reply id"},
  };
  for (const auto& [text, message] : refused) {
    auto envelope = p2p_control_frame_decode(text);
    ASSERT_FALSE(envelope) << text;
    EXPECT_EQ(envelope.error().message, message) << text.substr(0, 80);
  }
  EXPECT_TRUE(p2p_control_frame_decode(R"({"v":1,"id":")" + id512 + R"(","type":"t","body":{}})"));
}

TEST(Envelopes, RefuseWhatTheReaderCannotTake) {
  // These fail while the text is read into the record, before tessary_envelope_validate runs.
  // Unlike a free value, the record refuses a repeated member. In the five-element array, {}
  // stands where replyTo is expected.
  for (const std::string text :
       {R"({"v":1.0,"id":"a","type":"t","body":{}})", R"({"v":-1,"id":"a","type":"t","body":{}})",
        R"({"v":4294967296,"id":"a","type":"t","body":{}})",
        R"({"v":"1","id":"a","type":"t","body":{}})", R"({"v":1,"id":"a","type":"t"})",
        R"({"v":1,"id":"a","id":"b","type":"t","body":{}})",
        R"({"v":1,"id":"a","type":"t","body":{}} {})", R"([1,"a","t",null,{}])"}) {
    auto envelope = p2p_control_frame_decode(text);
    EXPECT_FALSE(envelope) << text;
    if (!envelope) EXPECT_FALSE(envelope.error().message.empty());
  }
  std::string padded(kControlFrameLimit, ' ');
  // Replaces 40 bytes with 40, so the length stays at the limit until the next line adds one. The
  // envelope is tiny; its padding alone gets it refused, because the size is checked before
  // trimming.
  padded.replace(10, 40, R"({"v":1,"id":"a","type":"t","body":{}}   )");
  padded += " ";
  EXPECT_EQ(p2p_control_frame_decode(padded).error().message, "control frame exceeds byte limit");
}

TEST(Envelopes, CarryTheirTextsAndSortTheirBodies) {
  // A null requestId reads as no id and is omitted on writing, "extra" is dropped, and the second
  // "b" in the body replaces the first.
  auto envelope = p2p_control_frame_decode(
      R"( {"v":1,"id":" a ","type":"turn.submit","requestId":null,"extra":9,"body":{"b":1,"a":{"d":1,"c":2},"b":3}} )");
  ASSERT_TRUE(envelope) << envelope.error().message;
  EXPECT_EQ(write_tessary_envelope(*envelope),
            R"({"v":1,"id":" a ","type":"turn.submit","body":{"a":{"c":2,"d":1},"b":3}})");
  EXPECT_EQ(*encode_control_frame(write_tessary_envelope_value(*envelope)),
            "{\"body\":{\"a\":{\"c\":2,\"d\":1},\"b\":3},\"id\":\" a "
            "\",\"type\":\"turn.submit\",\"v\":1}\n");

  // Array elements fill the fields in declaration order, so "r1" is the request id and "r0" the
  // reply id.
  auto correlated = p2p_control_frame_decode(R"([1,"a","t","r1","r0",{}])");
  ASSERT_TRUE(correlated);
  EXPECT_EQ(write_tessary_envelope(*correlated),
            R"({"v":1,"id":"a","type":"t","requestId":"r1","replyTo":"r0","body":{}})");
  EXPECT_EQ(json::to_text(write_tessary_envelope_value(*correlated)),
            R"({"body":{},"id":"a","replyTo":"r0","requestId":"r1","type":"t","v":1})");
}

// The web UI hands an envelope over as a parsed value; the reader's texts are those of the records.
TEST(Envelopes, ReadFromTheWebUisValueWithTheRecordsTexts) {
  // Three elements still report length 5: both correlation ids are defaulted, so body, which
  // follows five fields, is the first one missed. With two elements it is type, hence length 2.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"v":1.0,"id":"a","type":"t","body":{}})", "invalid type"},
      {R"({"v":-1,"id":"a","type":"t","body":{}})", "invalid value"},
      {R"({"v":4294967296,"id":"a","type":"t","body":{}})", "invalid value"},
      {R"({"v":1,"id":"a","type":"t","requestId":5,"body":{}})", "invalid type"},
      {R"({"v":1,"id":"a","type":"t"})", "missing field `body`"},
      {R"([1,"a","t",null,null])",
       "invalid length 5, expected struct TessaryEnvelope with 6 elements"},
      {R"([1,"a","t"])", "invalid length 5, expected struct TessaryEnvelope with 6 elements"},
      {R"([1,"a"])", "invalid length 2, expected struct TessaryEnvelope with 6 elements"},
      {R"([1,"a","t",null,null,{},7])", "invalid length 7, expected fewer elements in array"},
      {R"("text")", "expected struct TessaryEnvelope"},
  };
  for (const auto& [text, message] : refused) {
    auto envelope = json::from_value<TessaryEnvelope>(json::parse(text).value());
    ASSERT_FALSE(envelope) << text;
    EXPECT_THAT(envelope.error().message, testing::HasSubstr(message)) << text;
  }
  // The reader leaves the version and the body's kind to the checks before sending.
  auto later = json::from_value<TessaryEnvelope>(
      json::parse(R"({"v":2,"id":"a","type":"t","requestId":null,"body":null})").value());
  ASSERT_TRUE(later) << later.error().message;
  // The null body is written out, while the empty requestId is omitted.
  EXPECT_EQ(write_tessary_envelope(*later), R"({"v":2,"id":"a","type":"t","body":null})");
}

}  // namespace
}  // namespace pelmora::p2p
