/*
 * Checks that an edit of a TOML document changes exactly the intended characters. Most tests are
 * lists of cases that expect_edits runs: it parses a text, applies an edit and compares the whole
 * outcome, so comments, quotes, blank lines and line endings are checked along with the change.
 * The small functions named after the edits build the closures for those lists. The rest covers
 * reading, the nesting limit, excerpts, refused edits and the equality of values.
 */
#include "features/codex/toml/document.h"

#include <chrono>
#include <functional>
#include <ranges>

#include <fmt/format.h>
#include <gmock/gmock.h>

namespace pelmora::toml {
namespace {

using Edit = std::function<Result<>(Document&)>;

struct Case {
  std::string before;
  Edit edit;
  std::string after;
};

Edit set(Path path, Value value) {
  // Captures copies, since the closure runs long after the arguments are gone.
  return [=](Document& document) { return document.set(path, value); };
}

Edit set_table(Path path) {
  // The fixed member is why `k = 1` turns up in the expected texts.
  return [=](Document& document) { return document.set_table(path, {{"k", 1}}); };
}

Edit append(Path path) {
  return [=](Document& document) { return document.append_table(path, {{"k", 1}}); };
}

Edit remove(Path path) {
  return [=](Document& document) { return document.remove(path); };
}

void expect_edits(const std::vector<Case>& cases) {
  for (const auto& [before, edit, after] : cases) {
    SCOPED_TRACE(before);
    Document document = Document::parse(before).value();
    // The edit has to report success even where the text is expected to stay the same.
    EXPECT_TRUE(edit(document));
    EXPECT_EQ(document.text(), after);
  }
}

TEST(TomlDocument, ReadsInDocumentOrder) {
  // p is first named by [p.y], so it stands before b although its own header comes last. The
  // quoted 'a.b' is one name with a dot in it, not two levels.
  const auto document =
      Document::parse("z = 1\n[p.y]\n[b]\n[p.'a.b']\nn = 'x'\n[p]\nm = 2").value();
  EXPECT_EQ(document.root().to_toml(),
            R"({ z = 1, p = { y = {}, "a.b" = { n = "x" }, m = 2 }, b = {} })");
  EXPECT_EQ(document["p"]["a.b"]["n"].text(), "x");
  // Going on through a number yields a value that does not exist, not an error, at each further
  // step.
  EXPECT_FALSE(document["z"]["deeper"][Step(std::size_t{3})].exists());
}

TEST(TomlDocument, TakesWhatCodexTakes) {
  // The literal is split after the byte order mark because a hex escape takes as many hex digits
  // as follow, and the "a" of the key is one.
  EXPECT_TRUE(
      Document::parse("\xEF\xBB\xBF"
                      "a = {\n b = \"\\e\",\n}"));
  // Among these are a full-width stop after a number, a table defined twice, a bare key outside
  // ASCII and a byte that UTF-8 does not allow.
  for (const char* text :
       {"[=", "a = ", "a = 1。", "[a]\n[a]", "[mcp_servers.我的]", "a = '\xFF'"}) {
    EXPECT_FALSE(Document::parse(text)) << text;
  }
  EXPECT_THAT(Document::parse("a = 1\nb = ?").error().message, testing::StartsWith("第 2 行"));
}

/// `n` names joined by dots.
std::string dotted(std::size_t n, std::string_view name = "a") {
  std::string chain(name);
  // Three names give "a.a.a". Starting at 1 accounts for the name already there.
  for (std::size_t i = 1; i < n; ++i) chain += "." + std::string(name);
  return chain;
}

// Depth adds up across a header, its keys and nested inline tables: 300 names in the header and
// 300 in the key make 600, over the limit of 512, though neither is alone. The message names the
// line where the limit is passed. A quoted 'q.q' counts as one name.
TEST(TomlDocument, RefusesWhatNestsTooDeepBeforeParsingIt) {
  // Thousands of names in one header ran the parser out of stack, on any thread.
  const std::pair<std::string, std::string_view> refused[] = {
      {"x = 1\n[" + dotted(30000) + "]\n", "第 2 行"},
      {"x = 1\n[[" + dotted(30000) + "]]\n", "第 2 行"},
      {"x = 1\n" + dotted(30000) + " = 1\n", "第 2 行"},
      {"[" + dotted(300) + "]\nx = 1\n" + dotted(300) + " = 1\n", "第 3 行"},
      {"x = 1\na = { " + dotted(300) + " = { " + dotted(300) + " = 1 } }\n", "第 2 行"},
      {"a = [\n [ { " + dotted(300, "'q.q'") + " = [ { " + dotted(300) + " = 2 } ] } ]\n]\n",
       "第 2 行"},
  };
  for (const auto& [text, line] : refused) {
    // Cuts the trace, which would otherwise print tens of thousands of names.
    SCOPED_TRACE(text.substr(0, 40));
    const auto parsed = Document::parse(text);
    // Must stop the test, because a parsed document has no error to read on the next line.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, std::string(line) + "：嵌套超过 512 层");
  }
  // What only looks deep: names in strings and comments, and many siblings.
  std::string siblings = "a = [";
  // Two thousand tables side by side stay a few levels deep, so a count that failed to go back
  // down after each one would refuse them. The first text below comes near the limit with 500 + 10
  // levels.
  for (int i = 0; i < 2000; ++i) siblings += "{ b.c = 1.5, 'd.e' = \"f.g\" }, ";
  for (const std::string& text : {
           "[" + dotted(500) + "]\n" + dotted(10) + " = 1\n",
           "a = \"" + dotted(30000) + "\"\nb = '''\n[" + dotted(30000) + "]'''\n# " +
               dotted(30000) + "\n",
           siblings + "]\n",
       }) {
    SCOPED_TRACE(text.substr(0, 40));
    EXPECT_TRUE(Document::parse(text));
  }
}

TEST(TomlDocument, ReplacesOnlyTheValue) {
  // The second case keeps its single quotes because the value is equal. In the third, the string
  // ends in four quotes, the first of them content, and the `a = 1` inside it is not a key. In the
  // fourth, the escaped name reads as a.
  expect_edits({
      {"\"a\"\t=  'x'  # 注释\r\n", set({"a"}, "y\"\\"), "\"a\"\t=  \"y\\\"\\\\\"  # 注释\r\n"},
      {"a = 'x'", set({"a"}, "x"), "a = 'x'"},
      {"t = '''\na = 1\n''''\na = 2 # c", set({"a"}, 3), "t = '''\na = 1\n''''\na = 3 # c"},
      {"\"\\u0061\".b = {c=1,d=2}", set({"a", "b", "c"}, false), "\"\\u0061\".b = {c=false,d=2}"},
      {"[[s]]\non = 1\n[[s]]\non = 1\n", set({"s", Step(std::size_t{1}), "on"}, 0),
       "[[s]]\non = 1\n[[s]]\non = 0\n"},
  });
}

TEST(TomlDocument, AddsKeysWhereTheirTableIs) {
  // A top-level key has to go above the first header, or it would belong to that table. It also
  // goes above the comment that leads up to the header, and takes over the file's line endings. A
  // file without a final line break stays without one.
  expect_edits({
      {"", set({"a"}, 1), "a = 1\n"},
      {"b = 1", set({"a"}, 1), "b = 1\na = 1"},
      {"\xEF\xBB\xBF[t]\r\n", set({"a"}, 1),
       "\xEF\xBB\xBF"
       "a = 1\r\n[t]\r\n"},
      {"#:schema s\n# about t\n[t]\n", set({"a"}, 1), "#:schema s\na = 1\n# about t\n[t]\n"},
      {"[t]\n  b = [\n1]\n\n[u]\n", set({"t", "a"}, 1), "[t]\n  b = [\n1]\n  a = 1\n\n[u]\n"},
      {"t.b = 1\nc = 2\n", set({"t", "a"}, 1), "t.b = 1\nt.a = 1\nc = 2\n"},
      {"t = { b = 1 }\n", set({"t", "u", "a"}, 1), "t = { b = 1, u.a = 1 }\n"},
      {"[t.u]\n", set({"t", "a"}, 1), "[t.u]\n\n[t]\na = 1\n"},
  });
}

TEST(TomlDocument, WritesWholeTables) {
  // Replacing p takes its [p.sub] along, even with [q] in between. The new p.b goes after the
  // comment that ends [p.a], and p.b written as dotted keys gives way to a section. Inside an
  // inline parent the table has to be inline.
  expect_edits({
      {"[p.a]\n# old = 1\n\n[q]\n", set_table({"p", "b"}),
       "[p.a]\n# old = 1\n\n[p.b]\nk = 1\n\n[q]\n"},
      {"# c\n[p]\nx = 1\n[q]\n\n[p.sub]\ny = 2\n", set_table({"p"}), "# c\n[p]\nk = 1\n[q]\n"},
      {"p.a.x = 1\np.b.x = 1\n", set_table({"p", "b"}), "p.a.x = 1\n\n[p.b]\nk = 1\n"},
      {"p = { a = 1 }\n", set_table({"p", "b"}), "p = { a = 1, b = { k = 1 } }\n"},
      {"", append({"s", "c"}), "[[s.c]]\nk = 1\n"},
      {"[[c]]\n[c.x]\n[q]\n", append({"c"}), "[[c]]\n[c.x]\n\n[[c]]\nk = 1\n[q]\n"},
      {"c = []\n", append({"c"}), "c = [{ k = 1 }]\n"},
  });
}

TEST(TomlDocument, RemovesEveryPartAndNothingElse) {
  // The parts of p.a are removed on both sides of [q], but the comment above [q] stays with it.
  // Removing a.b from `a = 1` succeeds, as there is nothing to remove.
  expect_edits({
      {"a = 1\r\nb = 2", remove({"b"}), "a = 1"},
      {"[p.a]\nx = 1\n# kept\n[q]\n\n[p.a.h]\ny = 2\n", remove({"p", "a"}), "# kept\n[q]\n"},
      {"t = { a.x = 1, b = 2, a.y = 3 }", remove({"t", "a"}), "t = { b = 2 }"},
      {"t = [1, 2]", remove({"t", Step(std::size_t{0})}), "t = [2]"},
      {"[[s]]\na = 1\n[[s]]\na = 2\n", remove({"s", Step(std::size_t{0})}), "[[s]]\na = 2\n"},
      {"a = 1\n", remove({"a", "b"}), "a = 1\n"},
  });
}

TEST(TomlDocument, PutsAnExcerptBackAsItWasWritten) {
  // Covers sections with comments, a subsection, and inline tables both under a header and nested.
  // Since the table is replaced in between, its old wording can only come from the excerpt.
  for (const std::string original : {
           "[p.a]   # mine\nx='1'\n# note\ny=2\n\n[q]\n",
           "[p.a]\nx = 'a'\n[p.a.h]\ny = 'b'\n[q]\n",
           "[p]\na = { x = 'a', h = { y = 'b' } } # mine\nb = 1\n",
           "p = { a = {x='a'}, b = 1 }\n",
       }) {
    SCOPED_TRACE(original);
    Document document = Document::parse(original).value();
    const std::string excerpt = document.excerpt({"p", "a"});
    ASSERT_TRUE(document.set_table({"p", "a"}, {{"k", 1}}));
    ASSERT_TRUE(document.restore({"p", "a"}, excerpt));
    EXPECT_EQ(document.text(), original);
  }
}

TEST(TomlDocument, RefusedEditChangesNothing) {
  Document document = Document::parse("a = 1\n").value();
  // The path leads through a number here; then a number is taken for an array, and last comes a
  // string that is not UTF-8.
  EXPECT_FALSE(document.set({"a", "b"}, 1));
  EXPECT_FALSE(document.append_table({"a"}, {}));
  EXPECT_FALSE(document.set({"b"}, "\xFF"));
  EXPECT_EQ(document.text(), "a = 1\n");
}

TEST(TomlValue, TablesAreEqualWhateverTheOrderOfTheirMembers) {
  const Value nested = Table{{"x", Table{{"p", 1}, {"q", "r"}}}, {"y", true}};
  // The unequal pairs differ in a value, in a key at equal size, in size, and in a nested value.
  const std::tuple<Value, Value, bool> cases[] = {
      {Table{{"a", 1}, {"b", 2}}, Table{{"b", 2}, {"a", 1}}, true},
      {Table{{"a", 1}, {"b", 2}, {"c", 3}}, Table{{"a", 1}, {"c", 3}, {"b", 2}}, true},
      {nested, Table{{"y", true}, {"x", Table{{"q", "r"}, {"p", 1}}}}, true},
      {Table{{"a", 1}, {"b", 2}}, Table{{"a", 1}, {"b", 3}}, false},
      {Table{{"a", 1}, {"b", 2}}, Table{{"b", 2}, {"c", 1}}, false},
      {Table{{"a", 1}}, Table{{"a", 1}, {"b", 2}}, false},
      {nested, Table{{"x", Table{{"p", 1}, {"q", "s"}}}, {"y", true}}, false},
  };
  for (const auto& [left, right, equal] : cases) {
    SCOPED_TRACE(left.to_toml() + " / " + right.to_toml());
    EXPECT_EQ(left == right, equal);
    // Asked both ways, since looking up the left members in the right alone would miss an extra
    // one on the right.
    EXPECT_EQ(right == left, equal);
  }

  // Every edit compares the whole document before and after, and Codex adds a member to
  // [projects] for every folder that the user trusts.
  Table projects;
  for (int i = 0; i < 40000; ++i) {
    projects.push_back(
        {fmt::format("/home/u/work/project-{}", i), Table{{"trust_level", "trusted"}}});
  }
  // Reversed order is hard on a search from the front for each member: 40000 members would need
  // about 800 million key comparisons.
  Table reversed(projects.rbegin(), projects.rend());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Value(projects), Value(projects));
  EXPECT_EQ(Value(projects), Value(reversed));
  // The limit covers both comparisons and the copies made for them. It is wide enough for a slow
  // machine, yet meant to catch time that grows with the square of the size.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace pelmora::toml
