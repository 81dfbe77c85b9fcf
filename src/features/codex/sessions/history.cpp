/*
 * Turns a rollout, the line-by-line JSON record of a Codex thread, into history items for display
 * or for a chat package. A thread is looked up in the state database, its rollout is read line by
 * line, and each selected record goes through a converter for user messages, assistant messages or
 * tool calls. A RolloutReadState travels with the reading and carries the session id, the media
 * budget and the collected blobs. Lines that cannot be used are skipped, so a damaged rollout
 * still yields what can be read. When dropped items have used up media budget, the kept part is
 * read a second time.
 */
#include "features/codex/sessions/history.h"

#include <algorithm>
#include <deque>
#include <filesystem>

#include "core/base/text.h"
#include "core/base/utf8.h"
#include "core/crypto/digest.h"
#include "core/json/json.h"
#include "features/codex/sessions/rollout.h"
#include "features/codex/sessions/state_db.h"

namespace pelmora::codex {
namespace {

// A longer line is not converted; it only marks the history as truncated.
constexpr std::size_t kMaxHistoryLine = 4 * 1024 * 1024;
// Counts converted items, not lines: the newest 600 are kept and older ones fall off the front.
constexpr std::size_t kRecentItems = 600;
constexpr std::size_t kMessageCharacters = 8000;
constexpr std::size_t kMaxImageIdBytes = 128;
constexpr std::string_view kRequestMarker = "\n## My request:\n";

using json::Object;
using json::Value;

std::string_view string_or_empty(const Value& value) {
  return value.as_string().value_or("");
}

// The key tells the receiver which form the references have: a registered handle, a plain path, or
// a blob named by its digest. The return after the switch covers a value outside the enum.
std::string media_key(CodexMediaMode mode) {
  switch (mode) {
    case CodexMediaMode::Media: return "media";
    case CodexMediaMode::MediaLocal: return "mediaLocal";
    case CodexMediaMode::MediaBlob: return "mediaBlob";
  }
  return "media";
}

/// Trimmed, and without a "file://" in front; nothing else is decoded.
std::string local_path(std::string_view text) {
  const std::string_view trimmed = trim(text);
  return std::string(strip_prefix(trimmed, "file://").value_or(trimmed));
}

// Without a slash `rfind` gives npos, and npos + 1 wraps to 0, so the whole text is returned.
// "src/main.cpp" gives "main.cpp", and a path that ends in a slash gives an empty string.
std::string last_segment(std::string_view path) {
  return std::string(path.substr(path.rfind('/') + 1));
}

std::string cut(std::string_view text, std::size_t characters) {
  return truncate_with_ellipsis(text, characters);
}

std::string with_value(std::string_view pattern, std::string_view value) {
  return replace_all(pattern, "{}", value);
}

/// What the user asked for, without the context that a client put before it.
std::string request_text(std::string_view text) {
  // The marker includes the line breaks around it, so the same words in the middle of a sentence
  // do not match. "context\n## My request:\nfix it" becomes "fix it"; text without the marker is
  // only trimmed.
  const std::size_t marker = text.find(kRequestMarker);
  if (marker != std::string_view::npos) text = text.substr(marker + kRequestMarker.size());
  return std::string(trim(text));
}

// Joins the text parts with a blank line between them. Blank parts are left out, so "a", " " and
// "b" give "a\n\nb" without a gap. The collected views point into `content`, which has to stay
// alive until the join.
std::string content_text(const Value& content) {
  std::vector<std::string_view> texts;
  for (const Value& part : content.elements()) {
    if (!equals_ignoring_ascii_case(string_or_empty(part["type"]), "text")) continue;
    const std::string_view text = trim(string_or_empty(part["text"]));
    if (!text.empty()) texts.push_back(text);
  }
  return join(texts, "\n\n");
}

struct ToolSummary {
  std::string title;
  std::string kind;
  std::uint64_t files = 0;
  bool ok = true;
  bool explore = false;

  // `explore` and `files` are written only when they say something; a reader has to take a missing
  // member as false or zero.
  Value payload() const {
    Object members{{"title", title}, {"ok", ok}, {"kind", kind}};
    if (explore) members.emplace("explore", true);
    if (files > 0) members.emplace("files", files);
    return Value(std::move(members));
  }
};

/// A non-blank text member, trimmed.
std::optional<std::string> text_member(const Value& object, std::string_view key) {
  return non_blank(object[key].as_string());
}

// Builds the title from the parsed form of the command when that has exactly one step of a known
// type, and otherwise shows the command line itself. Returns nothing when no words are left;
// `explore` is then not touched.
std::optional<std::string> command_title(const Value& item, bool& explore) {
  std::vector<std::string_view> words;
  for (const Value& word : item["command"].elements()) {
    if (const auto text = word.as_string()) words.push_back(*text);
  }
  std::string line = join(words, " ");
  // The login shell wrapper is noise in a title: "/bin/zsh -lc ls src" is shown as "ls src". The
  // erased lengths, 13 and 14, are those of the two prefixes with their trailing space and must
  // change with them.
  if (line.starts_with("/bin/zsh -lc ")) {
    line.erase(0, 13);
  } else if (line.starts_with("/bin/bash -lc ")) {
    line.erase(0, 14);
  }
  line = std::string(trim(line));
  if (line.empty()) return std::nullopt;

  const auto parsed = item["parsed_cmd"].elements();
  // `all_of` is true for an empty list, hence the separate check: a command without parsed steps
  // does not count as exploring. One step of another type is enough to make it false.
  explore = !parsed.empty() && std::ranges::all_of(parsed, [](const Value& step) {
    const std::string_view type = string_or_empty(step["type"]);
    return type == "list_files" || type == "search" || type == "read";
  });
  const std::string run = with_value("已运行 {}", cut(line, 120));
  // Several steps have no single subject to name, so the title falls back to the command line.
  if (parsed.size() != 1 || !parsed[0]["type"].as_string()) return run;
  const Value& step = parsed[0];
  const std::string_view type = *step["type"].as_string();
  const auto path = text_member(step, "path");
  const auto query = text_member(step, "query");
  if (type == "list_files") {
    return path ? with_value("已列出 {} 中的文件", cut(last_segment(*path), 80)) : "已列出的文件";
  }
  if (type == "search") {
    if (query && path) {
      return "已在 " + cut(last_segment(*path), 60) + " 中搜索“" + cut(*query, 60) + "”";
    }
    return query ? "已对“" + cut(*query, 80) + "”进行搜索" : "已搜索文件";
  }
  if (type == "read") {
    auto name = text_member(step, "name");
    if (!name && path) name = last_segment(*path);
    // A path that ends in a slash has an empty last segment; the command line is then used rather
    // than a title without a name.
    return name && !name->empty() ? with_value("已读取 {}", cut(*name, 80)) : run;
  }
  return run;
}

// Maps an item type to its title and kind. Nothing is returned for a type without a summary here
// and for a command without words; the caller decides what becomes of those.
std::optional<ToolSummary> codex_tool_summary(const Value& item, std::string_view type) {
  // Only "failed", in any letter case, counts as a failure; a missing status is taken as success.
  ToolSummary summary{.ok = !equals_ignoring_ascii_case(string_or_empty(item["status"]), "failed")};
  // Returns a copy of the summary, so `files` and `explore` have to be set before it is called.
  const auto set = [&](std::string title, std::string kind) {
    summary.title = std::move(title);
    summary.kind = std::move(kind);
    return summary;
  };
  if (type == "WebSearch") return set("联网检索", "web-search");
  if (type == "ImageView") return set("查看图片", "other");
  if (type == "ContextCompaction") return set("上下文已自动压缩", "other");
  if (type == "Extension") {
    return set(item["kind"].as_string() == "image_gen.generation" ? "生成图片" : "运行扩展",
               "other");
  }
  if (type == "FileChange") {
    const Value& changes = item["changes"];
    // The changes may be an object or an array, and either way its size is the number of files.
    // With none, the title stays general and no `files` member is written.
    const std::size_t count =
        changes.as_object() ? changes.as_object()->size() : changes.elements().size();
    if (count == 0) return set("编辑了文件", "file-change");
    summary.files = count;
    return set(with_value("编辑了 {} 个文件", std::to_string(count)), "file-change");
  }
  if (type == "McpToolCall") {
    const auto tool =
        item["tool"].as_string() ? item["tool"].as_string() : item["tool_name"].as_string();
    return set(with_value("调用工具 {}", cut(tool.value_or("外部工具"), 80)), "mcp");
  }
  if (type == "CommandExecution") {
    const auto title = command_title(item, summary.explore);
    if (!title) return std::nullopt;
    return set(*title, "command");
  }
  return std::nullopt;
}

CodexHistoryItem tool_completed_event(const ToolSummary& summary, std::int64_t at_ms) {
  return {"codex.tool-completed", summary.payload(), at_ms};
}

std::string message_text(std::string_view text, const RolloutReadState& state) {
  // A chat package keeps every character: it promises the conversation unchanged.
  if (state.scope().mode == CodexMediaMode::MediaBlob) return std::string(text);
  return cut(text, kMessageCharacters);
}

std::optional<CodexHistoryItem> message_item(std::string kind, std::string text, json::Array media,
                                             std::int64_t at_ms, const RolloutReadState& state) {
  Object payload{{"text", message_text(text, state)}};
  if (!media.empty()) payload.emplace(media_key(state.scope().mode), std::move(media));
  return CodexHistoryItem{std::move(kind), Value(std::move(payload)), at_ms};
}

std::optional<CodexHistoryItem> user_message_history_event(std::string text, json::Array media,
                                                           std::size_t omitted, std::int64_t at_ms,
                                                           const RolloutReadState& state) {
  // Pictures that cannot be shown are still mentioned: "hi" with two of them becomes "hi", a blank
  // line and "[2 张图片]". The note is added before the check for emptiness, so a message that held
  // nothing but such pictures does not vanish.
  if (omitted > 0) {
    const std::string note = "[" + std::to_string(omitted) + " 张图片]";
    text = text.empty() ? note : text + "\n\n" + note;
  }
  if (text.empty() && media.empty()) return std::nullopt;
  return message_item("user.message", std::move(text), std::move(media), at_ms, state);
}

// Scans Markdown images, `![alt](target)`, and lifts the local ones out of the text into `media`.
// With "See ![Chart](/tmp/a.png)" an accepted file leaves "See" and one reference, while a refused
// one leaves "See Chart", without the path. Returns nothing when neither text nor media remains.
std::optional<CodexHistoryItem> assistant_message_history_event(std::string_view text,
                                                                std::int64_t at_ms,
                                                                RolloutReadState& state) {
  json::Array media;
  std::string kept;
  // Without "](" there can be no image, so the scan is skipped.
  if (text.find("](") == std::string_view::npos) {
    kept = text;
  } else {
    std::size_t p = 0;
    for (;;) {
      const std::size_t open = text.find("![", p);
      if (open == std::string_view::npos) {
        kept.append(text.substr(p));
        break;
      }
      kept.append(text.substr(p, open - p));
      const std::size_t middle = text.find("](", open + 2);
      const std::size_t close =
          middle == std::string_view::npos ? middle : text.find(')', middle + 2);
      // An image that is not closed is ordinary text: the rest is kept as it stands and the scan
      // ends.
      if (close == std::string_view::npos) {
        kept.append(text.substr(open));
        break;
      }
      const std::string_view alt = text.substr(open + 2, middle - open - 2);
      const std::string_view target = trim(text.substr(middle + 2, close - middle - 2));
      const std::string_view whole = text.substr(open, close + 1 - open);
      // Set before the cases below, so each of them continues behind this image and the loop moves
      // forward.
      p = close + 1;
      // Only absolute paths and file URLs are candidates. Web addresses, relative targets, empty
      // targets and an alt text that runs over a line break keep their Markdown unchanged.
      if (alt.find('\n') != std::string_view::npos || target.empty() ||
          !(target.starts_with("/") || target.starts_with("file://"))) {
        kept.append(whole);
      } else if (auto reference = state.media_reference(local_path(target))) {
        media.push_back(std::move(*reference));
      } else {
        kept.append(trim(alt));
      }
    }
  }
  const std::string trimmed(trim(kept));
  if (trimmed.empty() && media.empty()) return std::nullopt;
  return message_item("codex.assistant-message", trimmed, std::move(media), at_ms, state);
}

std::optional<CodexHistoryItem> user_message_item(const Value& item, std::int64_t at_ms,
                                                  RolloutReadState& state) {
  json::Array media;
  std::size_t omitted = 0;
  for (const Value& part : item["content"].elements()) {
    const std::string_view type = string_or_empty(part["type"]);
    if (!equals_ignoring_ascii_case(type, "image") &&
        !equals_ignoring_ascii_case(type, "local_image")) {
      continue;
    }
    const std::string path = local_path(string_or_empty(part["path"]));
    // An image part without a path cannot be referenced; it is counted as omitted, like a file
    // that was refused.
    auto reference = path.empty() ? std::nullopt : state.media_reference(path);
    if (reference) {
      media.push_back(std::move(*reference));
    } else {
      ++omitted;
    }
  }
  return user_message_history_event(request_text(content_text(item["content"])), std::move(media),
                                    omitted, at_ms, state);
}

// Handles the event form, where pictures lie beside the text in two lists. `local_images` holds
// paths that may become references; the entries of `images` are only counted. One refused local
// path and two `images` therefore give a note for three pictures.
std::optional<CodexHistoryItem> user_message_record(const Value& payload, std::int64_t at_ms,
                                                    RolloutReadState& state) {
  json::Array media;
  std::size_t omitted = 0;
  for (const Value& image : payload["local_images"].elements()) {
    const auto text = image.as_string();
    if (!text) continue;
    if (auto reference = state.media_reference(local_path(*text))) {
      media.push_back(std::move(*reference));
    } else {
      ++omitted;
    }
  }
  omitted += payload["images"].elements().size();
  return user_message_history_event(request_text(string_or_empty(payload["message"])),
                                    std::move(media), omitted, at_ms, state);
}

/// The fields of a time stamp by their fixed places: digits, or a sign and fewer digits.
std::optional<std::int64_t> number_at(std::string_view text, std::size_t at, std::size_t width) {
  // `substr` throws when `at` lies behind the end, and `field[0]` needs a character, so the caller
  // has to check the length first.
  const std::string_view field = text.substr(at, width);
  const bool signed_field = field[0] == '+' || field[0] == '-';
  const std::string_view digits = signed_field ? field.substr(1) : field;
  if (digits.empty() || !std::ranges::all_of(digits, is_ascii_digit)) return std::nullopt;
  // The digits were checked above and the callers ask for at most four places, so the parse has a
  // value and cannot overflow.
  const std::int64_t value = *parse_integer<std::int64_t>(digits);
  return field[0] == '-' ? -value : value;
}

/// Days from 1970-01-01 to the first of the month, in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month) {
  // January and February count as months of the year before. The year then starts in March, and a
  // leap day falls at its very end, where it does not shift the other months.
  year -= month <= 2;
  // Integer division rounds toward zero; subtracting 399 makes it round down for negative years.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t of_era = year - era * 400;
  // Days from 1 March to the first of the month; the fraction 153/5 reproduces the run of 31 and
  // 30 day months. January 1970 is month 10 of 1969 here: (153 * 10 + 2) / 5 = 306.
  const std::int64_t of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const std::int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  // An era of 400 years has 146097 days, and 719468 moves the zero to 1970-01-01. For January
  // 1970, era 4 gives 584388 and the cycle 135080, which add up to 719468, so the result is 0.
  return era * 146097 + of_cycle - 719468;
}

}  // namespace

RolloutReadState::RolloutReadState(MediaRegistry& media, CodexMediaScope scope,
                                   bool keep_unrecognised_items)
    : keep_unrecognised(keep_unrecognised_items), media_(media), scope_(std::move(scope)) {}

// Gives the reference in the form that the mode asks for, or nothing when the file is refused or
// the budget is spent. A refused path costs no budget, so bad paths do not use up the places of
// good ones.
std::optional<Value> RolloutReadState::media_reference(std::string_view path_text) {
  if (budget_ == 0) return std::nullopt;
  const Path path = to_path(path_text);
  std::optional<Value> reference;
  switch (scope_.mode) {
    case CodexMediaMode::Media:
      if (auto handle =
              media_.register_file(path, scope_.work_folder, scope_.codex_home, scope_.thread_id)) {
        reference = json::to_value(*handle);
      }
      break;
    case CodexMediaMode::MediaLocal:
      // Here the reader gets a bare path, so the file has to lie in an allowed folder and also be
      // recognised as media by its content.
      if (tessary_media_path_allowed(
              path, {scope_.work_folder, scope_.codex_home, media_.temp_folder()}) &&
          tessary_media_sniff(path)) {
        reference = Value(utf8_lossy(path_text));
      }
      break;
    case CodexMediaMode::MediaBlob:
      if (auto blob = media_.read_blob(path, scope_.work_folder, scope_.codex_home)) {
        const std::string digest = crypto::sha256_hex(blob->bytes);
        // The reference has to be built before the blob is stored, because storing moves the
        // bytes, type and name away.
        reference = Value(Object{{"blob", "sha256:" + digest},
                                 {"name", blob->name},
                                 {"mime", blob->mime},
                                 {"size", static_cast<std::uint64_t>(blob->bytes.size())}});
        // Blobs are keyed by digest: a picture that is used twice is stored once, though each
        // reference still takes from the budget.
        blobs_.try_emplace(digest, CodexMediaBlob{digest, std::move(blob->bytes),
                                                  std::move(blob->mime), std::move(blob->name)});
      }
      break;
  }
  if (reference) --budget_;
  return reference;
}

// Tries the saved path first. If that is missing or refused, the session's folder under
// `generated_images` is searched for a file whose name without extension equals the id, such as
// "ig_1.png" for "ig_1".
std::optional<Value> RolloutReadState::generated_image_reference(const Value& item) {
  if (const auto saved = item["savedPath"].as_string()) {
    const std::string path = local_path(*saved);
    if (!path.empty()) {
      if (auto reference = media_reference(path)) return reference;
    }
  }
  const auto id = item["id"].as_string();
  // An id has to look like a plain file name, and an empty session id would make the search run
  // over `generated_images` itself.
  if (!scope_.codex_home || !id || id->empty() || id->size() > kMaxImageIdBytes ||
      id->find_first_of("/\\") != std::string_view::npos ||
      id->find("..") != std::string_view::npos || session_id.empty()) {
    return std::nullopt;
  }
  std::error_code error;
  const Path folder = *scope_.codex_home / "generated_images" / to_path(session_id);
  // The error code forms are used so that a missing or unreadable folder ends the loop instead of
  // throwing.
  for (auto entry = std::filesystem::directory_iterator(folder, error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string stem = to_utf8(entry->path().stem());
    if (!is_valid_utf8(stem) || stem != *id) continue;
    // A refused file does not end the search: another with the same stem and a different extension
    // may still be accepted.
    if (auto reference = media_reference(to_utf8(entry->path()))) return reference;
  }
  return std::nullopt;
}

// Moves the blobs out and empties the store, so a second call returns nothing.
std::vector<CodexMediaBlob> RolloutReadState::take_blobs() {
  std::vector<CodexMediaBlob> blobs;
  for (auto& [digest, blob] : blobs_) blobs.push_back(std::move(blob));
  blobs_.clear();
  return blobs;
}

// Returns 0 for a time that cannot be read. "1970-01-02T00:00:01.250Z" is one whole day, one
// second and 250 ms: 86400000 + 1000 + 250 = 86401250.
std::int64_t rollout_timestamp_ms(const Value& timestamp) {
  const std::string_view text = timestamp.as_string().value_or("");
  // 19 characters reach to the end of the seconds, which covers the fixed places read below.
  if (text.size() < 19) return 0;
  const auto year = number_at(text, 0, 4);
  const auto month = number_at(text, 5, 2);
  const auto day = number_at(text, 8, 2);
  const auto hour = number_at(text, 11, 2);
  const auto minute = number_at(text, 14, 2);
  const auto second = number_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return 0;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return 0;
  std::int64_t millis = 0;
  // Milliseconds count only when three digits stand at places 20 to 22; otherwise they stay 0.
  if (text.size() >= 23 && std::ranges::all_of(text.substr(20, 3), is_ascii_digit)) {
    millis = *parse_integer<std::int64_t>(text.substr(20, 3));
  }
  const std::int64_t days = days_from_civil(*year, *month) + *day - 1;
  return days * 86'400'000 + *hour * 3'600'000 + *minute * 60'000 + *second * 1000 + millis;
}

// Messages are tried first, then generated pictures, then tool summaries, and last the fallback
// for unknown types. The order matters for a generated picture: it becomes an assistant message
// when its file is found and otherwise falls through to the plain tool entry.
std::optional<CodexHistoryItem> codex_item_to_history_event(const Value& item, std::int64_t at_ms,
                                                            RolloutReadState& state) {
  const std::string_view type = string_or_empty(item["type"]);
  if (type == "UserMessage") return user_message_item(item, at_ms, state);
  if (type == "AgentMessage") {
    return assistant_message_history_event(content_text(item["content"]), at_ms, state);
  }
  if (type == "Extension" && item["kind"].as_string() == "image_gen.generation") {
    if (auto reference = state.generated_image_reference(item)) {
      return message_item("codex.assistant-message", "", json::Array{std::move(*reference)}, at_ms,
                          state);
    }
  }
  if (auto summary = codex_tool_summary(item, type)) {
    CodexHistoryItem event = tool_completed_event(*summary, at_ms);
    if (type == "ImageView" && item["path"].as_string()) {
      // The tool entry stands with or without its picture; a refused file only leaves the media
      // member out.
      if (auto reference = state.media_reference(local_path(*item["path"].as_string()))) {
        event.payload.as_object()->emplace(media_key(state.scope().mode),
                                           json::Array{std::move(*reference)});
      }
    }
    return event;
  }
  // These types are understood, so the absence of an event is intended, as for reasoning or a
  // command without words. They must not be reported as unreadable.
  const bool known = type.empty() || type == "Reasoning" || type == "WebSearch" ||
                     type == "FileChange" || type == "McpToolCall" || type == "CommandExecution" ||
                     type == "ContextCompaction";
  if (known || !state.keep_unrecognised) return std::nullopt;
  // Set only when the caller asked to keep such records; otherwise the flag stays false even if
  // some were met. The kept event carries the whole item under `native`.
  state.unrecognised_seen = true;
  Object payload{{"title", "当前版本无法解读的记录(" + cut(type, 40) + ")"},
                 {"kind", "other"},
                 {"ok", true},
                 {"native", item}};
  return CodexHistoryItem{"codex.tool-completed", Value(std::move(payload)), at_ms};
}

namespace {

// Offset and session let a second reading start at this very item, without the lines before it.
struct ReadItem {
  CodexHistoryItem item;
  /// Where its line starts, and the session in force there.
  std::uint64_t offset = 0;
  std::string session_id;
  bool referenced = false;
};

struct ItemsRead {
  std::deque<ReadItem> items;
  bool truncated = false;
  /// An item dropped from the front had taken from the media budget.
  bool dropped_references = false;
};

// Reads to the end and keeps the last `max_items` items in a sliding window, so a huge rollout
// does not pile up in memory. Without a limit everything is kept.
ItemsRead read_items(RolloutLineReader& lines, RolloutReadState& state,
                     std::optional<std::size_t> max_items) {
  ItemsRead read;
  for (;;) {
    // Taken before the line is read; afterwards the position would be behind it.
    const std::uint64_t offset = lines.position();
    const auto line = lines.next();
    if (!line || !*line) break;  // The end, or a failed read: what was read stands.
    if ((*line)->too_long) {
      read.truncated = true;
      continue;
    }
    const std::string_view text = (*line)->text;
    // Only two kinds of record select anything; the others, most of the file, are not parsed.
    if (!rollout_line_may_be(text, {"\"session_meta\"", "\"event_msg\""})) continue;
    const auto record = json::parse(text);
    if (!record) continue;
    // The test above looks only at the text, so the parsed type has the last word.
    const std::string_view type = string_or_empty((*record)["type"]);
    const Value& payload = (*record)["payload"];
    std::optional<CodexHistoryItem> item;
    if (type == "session_meta") {
      // Later items look for their generated pictures under this id. A record without one leaves
      // the former id in force.
      if (const auto id = payload["session_id"].as_string()) state.session_id = *id;
      continue;
    }
    if (type != "event_msg" || !payload.as_object()) continue;
    const std::int64_t at_ms = rollout_timestamp_ms((*record)["timestamp"]);
    const std::string_view event = string_or_empty(payload["type"]);
    // Compared after the conversion: a changed budget shows that this item received references.
    const int budget = state.budget();
    if (event == "user_message") {
      item = user_message_record(payload, at_ms, state);
    } else if (event == "agent_message") {
      item = assistant_message_history_event(string_or_empty(payload["message"]), at_ms, state);
    } else if (event == "item_completed" && payload["item"].as_object()) {
      item = codex_item_to_history_event(payload["item"], at_ms, state);
    }
    if (!item) continue;
    read.items.push_back({.item = std::move(*item),
                          .offset = offset,
                          .session_id = state.session_id,
                          .referenced = state.budget() != budget});
    // The item is added first and the oldest then removed: with a limit of 600, the 601st item
    // pushes out the first.
    if (max_items && read.items.size() > *max_items) {
      read.dropped_references |= read.items.front().referenced;
      read.items.pop_front();
      read.truncated = true;
    }
  }
  return read;
}

}  // namespace

// Reads the rollout once and, if necessary, its kept part again. A file that cannot be opened
// gives an empty history, not a failure.
RolloutHistory tessary_thread_history_from_rollout(MediaRegistry& media, const Path& rollout,
                                                   CodexMediaScope scope,
                                                   std::optional<std::size_t> max_items,
                                                   bool keep_unrecognised) {
  RolloutHistory history;
  auto file = open_rollout(rollout);
  if (!file) return history;
  // `scope` is copied here because a second reading may still need it.
  RolloutReadState state(media, scope, keep_unrecognised);
  // The reader lives only inside this lambda, so it is gone before the file is opened again.
  ItemsRead read = [&] {
    RolloutLineReader lines(std::move(*file), kMaxHistoryLine);
    return read_items(lines, state, max_items);
  }();
  history.truncated = read.truncated;
  history.unrecognised_seen = state.unrecognised_seen;
  history.blobs = state.take_blobs();
  if (read.dropped_references && !read.items.empty()) {
    // The pictures of a long thread go to the items that are kept: those are read once more,
    // from the first of them, with a budget of their own.
    RolloutReadState again(media, std::move(scope), keep_unrecognised);
    // Seeking skips the session record that came before, so the session has to be restored by
    // hand.
    again.session_id = read.items.front().session_id;
    auto reopened = open_rollout(rollout);
    const std::uint64_t from = read.items.front().offset;
    if (reopened && reopened->seek(from)) {
      RolloutLineReader tail(std::move(*reopened), kMaxHistoryLine, from);
      ItemsRead kept = read_items(tail, again, max_items);
      // A file that Codex rewrote meanwhile keeps the first reading.
      if (kept.items.size() >= read.items.size()) {
        read = std::move(kept);
        // The second reading starts behind the dropped items and may not notice that anything is
        // missing.
        history.truncated = true;
        history.unrecognised_seen |= again.unrecognised_seen;
        // Replaced, not merged: blobs of the first reading may belong to items that were dropped.
        history.blobs = again.take_blobs();
      }
    }
  }
  for (ReadItem& entry : read.items) history.items.push_back(std::move(entry.item));
  return history;
}

RolloutHistory tessary_thread_history_recent(MediaRegistry& media, const Path& rollout,
                                             CodexMediaScope scope) {
  // Whatever mode the caller set, this reading returns local paths.
  scope.mode = CodexMediaMode::MediaLocal;
  RolloutHistory history =
      tessary_thread_history_from_rollout(media, rollout, std::move(scope), kRecentItems, false);
  history.blobs.clear();
  return history;
}

// Looks up the thread among the given projects, reads its rollout and numbers the items as events.
// A failed lookup is the one failure raised here; an unreadable rollout gives a history without
// events.
Result<TessaryThreadHistory> tessary_codex_thread_history(
    MediaRegistry& media, const Path& codex_home, std::string_view codex_thread_id,
    const std::vector<CodexProjectInput>& projects) {
  const auto thread = tessary_codex_thread_lookup(resolve_codex_state_db_path(codex_home), projects,
                                                  codex_thread_id);
  if (!thread) return fail(kCodexThreadInaccessible);
  // The work folder comes from the thread's own record, not from the caller, and helps decide
  // which files may be referenced.
  const CodexMediaScope scope{.thread_id = std::string(codex_thread_id),
                              .work_folder = to_path(trim(thread->cwd)),
                              .codex_home = codex_home,
                              .mode = CodexMediaMode::Media};
  RolloutHistory read = tessary_thread_history_from_rollout(media, to_path(thread->rollout_path),
                                                            scope, kRecentItems, false);
  TessaryThreadHistory history{.codex_thread_id = std::string(codex_thread_id),
                               .project_id = thread->project_id,
                               .title = thread->title,
                               .truncated = read.truncated};
  for (CodexHistoryItem& item : read.items) {
    history.events.push_back(
        {.thread_id = std::string(codex_thread_id),
         .epoch = "codex",
         .seq = static_cast<std::int64_t>(history.events.size()) + 1,
         .kind = std::move(item.kind),
         .payload = std::move(item.payload),
         .created_at = item.created_at > 0 ? item.created_at : thread->updated_at_ms});
  }
  return history;
}

}  // namespace pelmora::codex
