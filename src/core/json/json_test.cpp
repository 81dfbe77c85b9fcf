/*
 * Pins down the exact texts and errors of JSON reading and writing. Many cases make a round trip:
 * a text is parsed to a free value or a record, written again and compared byte for byte.
 * `outcome` turns a result into its rewritten text or its message, so good and bad input can share
 * one table, and `expect_from_values` feeds such a table through a free value. Records read
 * straight from text are tested apart, because repeated keys and surplus elements are reported
 * differently there. Other tests hold the one-piece writing of records against the field-by-field
 * way.
 */
#include "core/json/json.h"

#include "core/json/member_edit.h"
#include "support/expect.h"

namespace pelmora::json {
namespace {

using Cases = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Integers and floating point numbers stay apart, so `1` and `1.0` keep their own forms, while
// `-0` has no integer form and becomes `-0.0`. 18446744073709551616 is one more than 64 bits hold
// and turns into a rounded double. Numbers too small for a double become a zero that keeps its
// sign. Keys come out in byte order, `B` before `a`, and the repeated `ab` keeps its last value,
// 4.
TEST(JsonText, RewritesValuesInTheOneFormThatHashesRelyOn) {
  for (const auto& [text, written] : Cases{
           {"[1, 1.0, -0, -0.0, 100e0, 123.456]", "[1,1.0,-0.0,-0.0,100.0,123.456]"},
           {"[1e-5, 1e-6, 1.5e-7, 0.00125]", "[0.00001,1e-6,1.5e-7,0.00125]"},
           {"[1e15, 1e16, 1.5E+300]", "[1000000000000000.0,1e+16,1.5e+300]"},
           {"[18446744073709551615, -9223372036854775808]",
            "[18446744073709551615,-9223372036854775808]"},
           {"18446744073709551616", "1.8446744073709552e+19"},
           {"[5e-324, 1e-999, -1e-99999999999]", "[5e-324,0.0,-0.0]"},
           {R"({"é":1,"ab":2,"a":{"z":[],"y":{}},"B":3,"ab":4})",
            R"({"B":3,"a":{"y":{},"z":[]},"ab":4,"é":1})"},
           {R"("\"\\\/\b\f\n\r\t\u001F\u007f\u4e2d\ud83d\ude00")",
            "\"\\\"\\\\/\\b\\f\\n\\r\\t\\u001f\x7f中😀\""},
       }) {
    EXPECT_EQ(to_text(must(parse(text))), written);
  }
}

TEST(JsonText, WritesPrettyAndStaysValidWhateverItIsGiven) {
  // Two members have no direct JSON form: the stray byte 0xFF comes out as U+FFFD, and infinity as
  // `null`. The empty object stays `{}` in the pretty style too.
  const Value value = Object{{"a", Array{1, Object{}}}, {"b", "x\xFFy"}, {"c", 1.0 / 0.0}};
  EXPECT_EQ(to_text(value, Style::Pretty),
            "{\n  \"a\": [\n    1,\n    {}\n  ],\n  \"b\": \"x\uFFFDy\",\n  \"c\": null\n}");

  // Long texts are read in blocks: what must be escaped or mended is found at either end.
  const std::string plain(70, 'p');
  // In the fifth pair 0xC3 announces a two-byte character but a `p` follows, so just the 0xC3 is
  // replaced and the 70 letters all survive. In the last, 0x7F and a well-formed `é` pass through
  // unescaped.
  for (const auto& [text, written] : std::initializer_list<std::pair<std::string, std::string>>{
           {plain, '"' + plain + '"'},
           {plain + '"', '"' + plain + "\\\"\""},
           {'\n' + plain, "\"\\n" + plain + '"'},
           {plain + "\xFF", '"' + plain + "\uFFFD\""},
           {"\xC3" + plain, "\"\uFFFD" + plain + '"'},
           {plain + "\x7F\u00e9", '"' + plain + "\x7F\u00e9\""},
       }) {
    EXPECT_EQ(to_text(Value(text)), written) << text;
  }
}

// The column is that of the byte where reading gave up, which can lie after the cause: the bad
// bytes in the `\xC0\x80` case stand at columns 2 and 3, but column 4, the closing quote, is
// named. A byte order mark is not skipped, so it fails as a value at column 1.
TEST(JsonText, NamesEachSyntaxErrorAndItsPlace) {
  for (const auto& [text, message] : Cases{
           {"", "EOF while parsing a value at line 1 column 1"},
           {"[1", "EOF while parsing a list at line 1 column 2"},
           {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
           {"\"ab", "EOF while parsing a string at line 1 column 3"},
           {R"({"a" 1})", "expected `:` at line 1 column 6"},
           {"[1\n 2]", "expected `,` or `]` at line 2 column 2"},
           {R"({"a":1 "b"})", "expected `,` or `}` at line 1 column 8"},
           {"nul!", "expected ident at line 1 column 4"},
           {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
           {R"("\x")", "invalid escape at line 1 column 3"},
           {"01", "invalid number at line 1 column 2"},
           {"[1.]", "invalid number at line 1 column 4"},
           {"1e999", "number out of range at line 1 column 5"},
           {"\"\xC0\x80\"", "invalid unicode code point at line 1 column 4"},
           {"\"\n\"",
            R"(control character (\u0000-\u001F) found while parsing a string at line 1 column 2)"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 14"},
           {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {"{} x", "trailing characters at line 1 column 4"},
       }) {
    const auto result = parse(text);
    // An assertion rather than an expectation, because the next line calls `error()`, which needs
    // a failed result.
    ASSERT_EQ(failure_of(result), message);
    EXPECT_EQ(result.error().kind, ReadError::Kind::Syntax);
  }
}

// Gives, for a depth of 3, `[[[]]]`. The opening bracket of level n stands at column n, which is
// how the limit's column below can be read as a depth.
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// The 128th open bracket is refused as it is met, hence column 128; 127 levels still pass.
TEST(JsonText, LimitsNesting) {
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_EQ(failure_of(parse(nested(128))), "recursion limit exceeded at line 1 column 128");
}

// A member cut before the first one that stays takes the space after it along, so in the third
// case `a` moves up into the place of `z`. Later ones go with the comma before them. If no member
// stays, the object is laid out afresh and even the spaces around `{}` are lost. In the last case
// `a` reads as 3, not 1, so both of its values are replaced.
TEST(JsonMembers, ChangeOnlyTheirOwnBytes) {
  // Each text gets the members {"a": 1, "n": "x"}.
  const Object wanted{{"a", 1}, {"n", "x"}};
  for (const auto& [text, edited] : Cases{
           {R"({"a":1,"n":"x"})", R"({"a":1,"n":"x"})"},
           {"{ \"a\" : 1.0 ,\"n\":\"\\u0078\"}", "{ \"a\" : 1 ,\"n\":\"\\u0078\"}"},
           {"{\n  \"z\": [1, {}],\n  \"a\": 1,\n  \"n\": null\n}\n",
            "{\n  \"a\": 1,\n  \"n\": \"x\"\n}\n"},
           {"{\"a\": 1,\n \"z\": 2, \"y\": 3,\n \"n\": \"x\"}", "{\"a\": 1,\n \"n\": \"x\"}"},
           {"{\"a\": 1, \"n\": \"x\", \"z\": 2}", "{\"a\": 1, \"n\": \"x\"}"},
           {"{\r\n\t\"a\" :  1\r\n}", "{\r\n\t\"a\" :  1,\r\n\t\"n\" :  \"x\"\r\n}"},
           {"{\"z\":0,\"a\":2}", "{\"a\":1,\"n\":\"x\"}"},
           {"{ \"z\": 0 }", "{\n  \"a\": 1,\n  \"n\": \"x\"\n}"},
           {" {} ", "{\n  \"a\": 1,\n  \"n\": \"x\"\n}"},
           // A key given twice reads as its last value: when that stays, so does every byte.
           {R"({"n":"y","a":1,"n":"x"})", R"({"n":"y","a":1,"n":"x"})"},
           {R"({"a":2,"n":"x","a":3})", R"({"a":1,"n":"x","a":1})"},
       }) {
    // A failure puts its message in the comparison, so a refused text shows why instead of being
    // dereferenced.
    const auto result = with_members(text, wanted);
    EXPECT_EQ(result ? *result : result.error().message, edited) << text;
  }
  // With no members wanted, just the bytes between the braces go; the line break after the object
  // stays.
  EXPECT_EQ(must(with_members("{\n  \"z\": 0\n}\n", {})), "{}\n");
  // A value goes in as it was spelled where the spelling still reads as that value.
  const Object spellings = must(member_spellings(R"({"n":"\u0078", "a" : 1.0})"));
  EXPECT_EQ(spellings, (Object{{"n", R"("\u0078")"}, {"a", "1.0"}}));
  // The spelling `1.0` is passed over, since it reads as a floating point number and the integer 1
  // is wanted, so `a` is written compactly. The spelling of `n` does read as `x` and is used, here
  // for a changed member and below for a new one.
  EXPECT_EQ(must(with_members(R"({"a":2,"n":"y"})", wanted, spellings)), R"({"a":1,"n":"\u0078"})");
  EXPECT_EQ(must(with_members(R"({"a":2})", wanted, spellings)), R"({"a":1,"n":"\u0078"})");
  // In turn: not an object, never closed, followed by more text, and empty.
  for (const std::string_view broken : {"[]", "{\"a\":1", "{\"a\":1}x", ""}) {
    EXPECT_FALSE(with_members(broken, wanted)) << broken;
  }
}

enum class Mode { Direct, System };
// The argument serves to pick the overload by its type; its value is not used. A `Mode` outside
// this list, such as the 7 cast further down, has no spelling.
constexpr auto json_form(Mode) {
  return spellings<Mode>({{Mode::Direct, "direct"}, {Mode::System, "system"}});
}

// `pid` must be given. `mode` and `codes` fall back to their initial values, and `note`, though
// not marked as defaulted, reads as empty when its key is absent.
struct Job {
  std::uint32_t pid = 0;
  Mode mode = Mode::System;
  std::optional<std::string> note;
  std::vector<std::int32_t> codes;

  static constexpr auto json = record(
      "Job", field("pid", &Job::pid), field("mode", &Job::mode).defaulted(),
      field("note", &Job::note), field("codes", &Job::codes).defaulted().omitted_when_empty());
};

/// The record as it is written again, or the error.
template <class T>
std::string outcome(const ReadResult<T>& result) {
  return result ? to_text(*result) : result.error().message;
}

// Parsing must succeed, so the texts have to be valid JSON and just the step from value to record
// may fail. Its messages carry no line and column.
template <class T>
void expect_from_values(Cases cases) {
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(outcome(from_value<T>(must(parse(text)))), expected) << text;
  }
}

// A free value has already folded a repeated key into its last value, so `pid` given as 1 and 7
// reads as 7 rather than being refused. In the array form `note` may not be left out: `[7]` passes
// over `mode`, which has a default, and fails at index 2.
TEST(JsonRecord, ReadsBothFormsFromAValue) {
  expect_from_values<Job>({
      {R"({"other":[{}],"pid":1,"pid":7})", R"({"pid":7,"mode":"system","note":null})"},
      {R"([7,{"direct":null},"n",[-2147483648]])",
       R"({"pid":7,"mode":"direct","note":"n","codes":[-2147483648]})"},
      {R"([7,"direct",null])", R"({"pid":7,"mode":"direct","note":null})"},
      {"[7]", "invalid length 2, expected struct Job with 4 elements"},
      {R"([7,"direct",null,[],0])", "invalid length 5, expected fewer elements in array"},
      {"{}", "missing field `pid`"},
      {"true", "invalid type: boolean `true`, expected struct Job"},
      {"[-1]", "invalid value: integer `-1`, expected u32"},
      {"[4294967296]", "invalid value: integer `4294967296`, expected u32"},
      {"[1.0]", "invalid type: floating point `1.0`, expected u32"},
      {"[1e20]", "invalid type: floating point `1e20`, expected u32"},
      {R"(["7"])", R"(invalid type: string "7", expected u32)"},
      {R"({"pid":7,"codes":null})", "invalid type: null, expected a sequence"},
      {R"({"pid":7,"note":{}})", "invalid type: map, expected a string"},
  });
  // The largest 64-bit count must come through digit for digit, which a detour through a double
  // would not allow. A negative integer is a wrong value, but `1.0` is a wrong type.
  expect_from_values<Usize>({
      {"18446744073709551615", "18446744073709551615"},
      {"-1", "invalid value: integer `-1`, expected usize"},
      {"1.0", "invalid type: floating point `1.0`, expected usize"},
  });
  // Besides its plain spelling, an enum may come as an object with that spelling as its single key
  // and null as the value; no key or two keys are refused.
  expect_from_values<Mode>({
      {R"("other")", "unknown variant `other`, expected `direct` or `system`"},
      {R"({"direct":1})", "invalid type: integer `1`, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"direct":null,"system":null})", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
  });
}

// Keys are quoted once for every object of the record, and each style lays them out its own way.
TEST(JsonRecord, WritesItsKeysInEitherStyle) {
  const Job job{.pid = 7, .mode = Mode::Direct, .codes = {1}};
  EXPECT_EQ(to_text(job), R"({"pid":7,"mode":"direct","note":null,"codes":[1]})");
  EXPECT_EQ(to_text(job, Style::Pretty),
            "{\n  \"pid\": 7,\n  \"mode\": \"direct\",\n  \"note\": null,\n  \"codes\": [\n    1\n "
            " ]\n}");
}

// The quote inside the second key must be escaped, so wrapping the bare name in quotes would give
// broken JSON.
struct Sparse {
  std::optional<std::uint32_t> first;
  std::optional<std::string> last;

  static constexpr auto json =
      record("Sparse", field("first", &Sparse::first), field("la\"st", &Sparse::last));
};

// An empty optional's key and null are written in one piece: first, last, and after a value.
TEST(JsonRecord, WritesEmptyOptionalsAsNullsWhereverTheyStand) {
  const std::vector<Sparse> records{{}, {.first = 1}, {.last = "x"}};
  const std::string compact = to_text(records);
  EXPECT_EQ(
      compact,
      R"([{"first":null,"la\"st":null},{"first":1,"la\"st":null},{"first":null,"la\"st":"x"}])");
  // Parsing to a free value sorts the keys, so this comparison holds only because `first` and
  // `la"st` are declared in sorted order.
  EXPECT_EQ(to_text(records, Style::Pretty), to_text(must(parse(compact)), Style::Pretty));
}

struct Flat {
  std::optional<std::string> first;
  std::int64_t low = 0;
  std::uint64_t high = 0;
  std::optional<std::uint16_t> port;
  bool on = false;
  Mode mode = Mode::System;
  std::optional<Mode> other;
  std::string text;
  std::optional<std::string> note;

  static constexpr auto json =
      record("Flat", field("first", &Flat::first).omitted_when_empty(), field("low", &Flat::low),
             field("high", &Flat::high), field("port", &Flat::port), field("on", &Flat::on),
             field("mode", &Flat::mode), field("other", &Flat::other), field("text", &Flat::text),
             field("note", &Flat::note));
};

// A record of counts, flags, texts and enums is written in one piece, and a text that needs
// escapes sends it the general way: both write the same text.
TEST(JsonRecord, WritesARecordOfPlainFieldsAsTheGeneralWayWould) {
  // The first record leaves `first` out but writes the other empty optionals as null. The second
  // takes both ends of the 64-bit ranges, and its `note` holds an empty text, which is written as
  // `""` and not as null. The third needs escapes and has a stray 0xFF to mend.
  const std::pair<Flat, std::string_view> cases[] = {
      {{},
       R"({"low":0,"high":0,"port":null,"on":false,"mode":"system","other":null,"text":"",)"
       R"("note":null})"},
      {{.first = "a",
        .low = std::numeric_limits<std::int64_t>::min(),
        .high = std::numeric_limits<std::uint64_t>::max(),
        .port = 65535,
        .on = true,
        .mode = Mode::Direct,
        .other = Mode::System,
        .text = "plain ~ text",
        .note = ""},
       R"({"first":"a","low":-9223372036854775808,"high":18446744073709551615,"port":65535,)"
       R"("on":true,"mode":"direct","other":"system","text":"plain ~ text","note":""})"},
      {{.first = "\"q\"", .text = "a\\b\n\x01", .note = "\xc3\xa9 \xff"},
       R"({"first":"\"q\"","low":0,"high":0,"port":null,"on":false,"mode":"system",)"
       R"("other":null,"text":"a\\b\n\u0001","note":")"
       "\xc3\xa9 \xef\xbf\xbd\"}"},
  };
  for (const auto& [flat, written] : cases) EXPECT_EQ(to_text(flat), written);
  EXPECT_EQ(to_text(Flat{.on = true}, Style::Pretty),
            "{\n  \"low\": 0,\n  \"high\": 0,\n  \"port\": null,\n  \"on\": true,\n  \"mode\": "
            "\"system\",\n  \"other\": null,\n  \"text\": \"\",\n  \"note\": null\n}");
  // After another item, and as the first item, it gets its comma, or none.
  EXPECT_EQ(to_text(std::vector<Flat>{{.low = 1}, {.low = 2}}),
            std::string("[") + R"({"low":1,"high":0,"port":null,"on":false,"mode":"system",)" +
                R"("other":null,"text":"","note":null},{"low":2,"high":0,"port":null,"on":false,)" +
                R"("mode":"system","other":null,"text":"","note":null}])");
}

// Three fields disappear when empty, which for a flag means false and for a text `""`. As `low`
// may be the first to go, the comma cannot be tied to a field's place in the declaration.
struct Thin {
  std::optional<std::int8_t> low;
  char letter = 'a';
  bool on = false;
  Mode mode = Mode::System;
  std::string note;

  static constexpr auto json =
      record("Thin", field("low", &Thin::low).omitted_when_empty(), field("letter", &Thin::letter),
             field("on", &Thin::on).omitted_when_empty(), field("mode", &Thin::mode),
             field("note", &Thin::note).omitted_when_empty());
};

struct Empty {
  static constexpr auto json = record("Empty");
};

/// The general way's text: each field appended apiece.
template <class T>
std::string written_apiece(const T& object) {
  // Calls the field writer directly, past `Codec`, whose choice of the one-piece way is what the
  // test compares against. The braces must therefore be written here.
  Writer writer;
  writer.open_object();
  detail::write_fields(writer, object);
  writer.close_object();
  return std::move(writer).text();
}

// Fields left out first or last, a kind of small count, an enum outside its spellings, and a
// record with no fields at all: the one-piece text is the general way's, wherever it stands.
TEST(JsonRecord, WritesSparseRecordsInOnePieceAsTheGeneralWayWould) {
  // Keeps the comparison meaningful: were `Thin` no longer a flat record, both sides could be
  // written the general way and agree for nothing.
  static_assert(detail::kIsFlatRecord<Thin>);
  // The third record's `low` holds 0 and so is not empty, but its `note` is an empty text and is
  // left out.
  const Thin cases[] = {
      {},
      {.low = -128, .letter = '\x7f', .on = true, .note = "n"},
      {.low = 0, .letter = -1, .mode = static_cast<Mode>(7), .note = ""},
  };
  for (const Thin& sparse : cases) {
    EXPECT_EQ(to_text(sparse), written_apiece(sparse));
    // As a map's value the record follows a key, where a comma before it would be wrong.
    EXPECT_EQ(to_text(std::map<std::string, Thin>{{"k", sparse}}),
              R"({"k":)" + written_apiece(sparse) + "}");
  }
  // A `char` is written as a number, 97 for `a`.
  EXPECT_EQ(to_text(Thin{}), R"({"letter":97,"mode":"system"})");
  EXPECT_EQ(to_text(std::vector<Empty>(2)), "[{},{}]");
}

// Reading from text, the first problem met is the one reported. A repeated `pid` is refused at its
// colon, column 15, and a fifth element counts as trailing characters, not as a wrong length. The
// value of an unknown key must still be valid JSON, and a missing field comes to light at the
// closing brace.
TEST(JsonRecord, ReadsTextInDocumentOrder) {
  for (const auto& [text, expected] : Cases{
           {R"({"pid":1,"pid":7})", "duplicate field `pid` at line 1 column 15"},
           {R"({"pid":"x","note":1})",
            R"(invalid type: string "x", expected u32 at line 1 column 10)"},
           {R"([7,"direct",null,[],0])", "trailing characters at line 1 column 21"},
           {R"({"pid":7,"other":[1,]})", "trailing comma at line 1 column 21"},
           {"{\n}", "missing field `pid` at line 2 column 1"},
       }) {
    EXPECT_EQ(outcome(parse<Job>(text)), expected);
  }
  // The value of an unknown key is skipped rather than built, so the limit of 127 levels does not
  // apply to it.
  EXPECT_TRUE(parse<Job>(R"({"other":)" + nested(100'000) + R"(,"pid":7})"));
}

TEST(JsonRecord, TellsWhereTheDataIsWrong) {
  using Jobs = std::map<std::string, std::vector<Job>>;
  // 2147483648 is one more than a signed 32-bit integer holds. It is the second code of the second
  // job, and indexes start at 0, hence `mine[1].codes[1]`.
  const auto result = parse<Jobs>(R"({"mine":[{"pid":1},{"pid":2,"codes":[0,2147483648]}]})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ReadError::Kind::Data);
  EXPECT_EQ(result.error().path, "mine[1].codes[1]");
}

// No field is defaulted by itself; the record as a whole is, so absent ones keep the initial
// values given here.
struct Options {
  std::uint16_t port = 80;
  double ratio = 0.5;
  bool fast = false;

  static constexpr auto json =
      record("Options", field("port", &Options::port), field("ratio", &Options::ratio),
             field("fast", &Options::fast))
          .defaulted()
          .refusing_unknown_keys();
};

// `ratio` accepts the integer 2 and is written back as `2.0`. An unknown key, which `Job` passes
// over, is an error here.
TEST(JsonRecord, CanBeDefaultedAsAWholeAndRefuseUnknownKeys) {
  expect_from_values<Options>({
      {"[]", R"({"port":80,"ratio":0.5,"fast":false})"},
      {R"({"ratio":2})", R"({"port":80,"ratio":2.0,"fast":false})"},
      {R"({"x":1})", "unknown field `x`, expected one of `port`, `ratio`, `fast`"},
  });
}

struct Place {
  struct Home {
    static constexpr auto json = record("Place::Home");
  };
  struct Team {
    std::string id;
    static constexpr auto json = record("Place::Team", field("id", &Team::id));
  };

  // The tags pair with the alternatives by position, `home` with `Home` and `team` with `Team`, so
  // both lists must be kept in the same order.
  std::variant<Home, Team> view;
  static constexpr auto json = tagged("Place", "view", &Place::view, {"home", "team"});
};

// Fields may come before the tag that says how to read them, yet the tag is written first. `Home`
// ignores an `id` of whatever type. In the array form the tag leads and is not counted, so
// `["team"]` has length 0.
TEST(JsonRecord, FindsTheTagOfATaggedEnumAnywhere) {
  expect_from_values<Place>({
      {R"({"id":"t","view":"team"})", R"({"view":"team","id":"t"})"},
      {R"({"id":1,"view":"home"})", R"({"view":"home"})"},
      {R"(["team","t"])", R"({"view":"team","id":"t"})"},
      {R"({"view":"team"})", "missing field `id`"},
      {R"({"id":"t"})", "missing field `view`"},
      {R"({"view":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"view":"x"})", "unknown variant `x`, expected `home` or `team`"},
      {R"(["team"])", "invalid length 0, expected struct variant Place::Team with 1 element"},
      {R"(["home",1,2])", "invalid length 2, expected 0 elements in sequence"},
      {"null", "invalid type: null, expected internally tagged enum Place"},
  });
  EXPECT_EQ(outcome(parse<Place>(R"({"view":"home","view":"team"})")),
            "duplicate field `view` at line 1 column 22");
  // A repeated field is reported at column 33, the closing brace, whereas the repeated tag above
  // is refused at once, at its colon.
  EXPECT_EQ(outcome(parse<Place>(R"({"id":"a","id":"b","view":"team"})")),
            "duplicate field `id` at line 1 column 33");
}

}  // namespace
}  // namespace pelmora::json
