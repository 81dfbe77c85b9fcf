/*
 * Keeps a TOML value as a tree and looks into it, changes it, compares it and writes it on one
 * line. Look-ups answer references into the tree, or to shared empty constants when there is
 * nothing to find. `assign` and `erase` reuse these look-ups through `child` and descend one step
 * per call. `to_toml` and `Writer` call each other for nested values.
 */
#include "features/codex/toml/value.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <fmt/format.h>

namespace pelmora::toml {
namespace {

// Look-ups hand these out by reference, so they cannot be locals of the functions that return
// them.
const Value kAbsent;
const Array kNoElements;
const Table kNoMembers;

std::string quoted(std::string_view text) {
  constexpr char kDelete = 0x7f;
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < ' ' || c == kDelete) {
          out += fmt::format("\\u{:04X}", static_cast<int>(c));
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

std::string key_text(std::string_view key) {
  constexpr std::string_view kBare =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  // An empty key needs quotes, and so does `a.b`, whose dot would otherwise split it.
  return !key.empty() && key.find_first_not_of(kBare) == key.npos ? std::string(key) : quoted(key);
}

struct Writer {
  std::string operator()(std::monostate) const { return {}; }
  std::string operator()(const std::string& text) const { return quoted(text); }
  std::string operator()(std::int64_t number) const { return std::to_string(number); }
  std::string operator()(bool flag) const { return flag ? "true" : "false"; }
  std::string operator()(const DateTime& time) const { return time.text; }

  std::string operator()(double number) const {
    const std::string text = fmt::format("{}", number);
    // A whole number such as 1 may be formatted as "1" and would read back as an integer, so it
    // becomes "1.0". Text such as "1e+20", "inf" or "nan" has other characters and stays.
    const bool reads_as_integer = text.find_first_not_of("-0123456789") == text.npos;
    return reads_as_integer ? text + ".0" : text;
  }

  std::string operator()(const Array& elements) const {
    std::vector<std::string> parts;
    for (const Value& element : elements) parts.push_back(element.to_toml());
    return fmt::format("[{}]", fmt::join(parts, ", "));
  }

  std::string operator()(const Table& members) const {
    if (members.empty()) return "{}";
    std::vector<std::string> parts;
    for (const auto& [key, value] : members) {
      // Names of HTTP headers are customarily quoted.
      parts.push_back((key.contains('-') ? quoted(key) : key_text(key)) + " = " + value.to_toml());
    }
    return fmt::format("{{ {} }}", fmt::join(parts, ", "));
  }
};

/// Members are compared whatever their order. Most tables compared are copies that kept it, so
/// that is tried first: a lookup for every member would make large tables (a [projects] table of
/// thousands of folders) cost seconds.
bool same_members(const Table& mine, const Table& theirs) {
  if (mine.size() != theirs.size()) return false;
  std::size_t aligned = 0;
  // For the key orders a, b, c and a, c, b this stops after a; only b and c go through the map.
  while (aligned < mine.size() && mine[aligned].key == theirs[aligned].key) {
    if (!(mine[aligned].value == theirs[aligned].value)) return false;
    ++aligned;
  }
  if (aligned == mine.size()) return true;
  std::unordered_map<std::string_view, const Value*> rest;
  for (std::size_t i = aligned; i < theirs.size(); ++i)
    rest.emplace(theirs[i].key, &theirs[i].value);
  // Sizes are equal and keys are taken to be unique, so finding each remaining member of `mine` is
  // enough.
  return std::all_of(mine.begin() + static_cast<std::ptrdiff_t>(aligned), mine.end(),
                     [&](const Member& member) {
                       const auto found = rest.find(member.key);
                       return found != rest.end() && member.value == *found->second;
                     });
}

}  // namespace

bool starts_with(std::span<const Step> path, std::span<const Step> prefix) {
  return path.size() >= prefix.size() && std::ranges::equal(path.first(prefix.size()), prefix);
}

std::string dotted_key(std::span<const Step> path) {
  std::vector<std::string> keys;
  for (const Step& step : path) {
    if (!step.index) keys.push_back(key_text(step.key));
  }
  return fmt::format("{}", fmt::join(keys, "."));
}

Value::Value() = default;
Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(std::string_view text) : data_(std::string(text)) {}
// Without this overload a string literal would convert to bool.
Value::Value(const char* text) : data_(std::string(text)) {}
Value::Value(std::int64_t number) : data_(number) {}
// Without this overload a plain int would be ambiguous between the integer, double and bool ones.
Value::Value(int number) : data_(std::int64_t{number}) {}
Value::Value(double number) : data_(number) {}
Value::Value(bool flag) : data_(flag) {}
Value::Value(DateTime time) : data_(std::move(time)) {}
Value::Value(Array elements) : data_(std::move(elements)) {}
Value::Value(Table members) : data_(std::move(members)) {}

const Array& Value::elements() const {
  return is_array() ? std::get<Array>(data_) : kNoElements;
}

const Table& Value::members() const {
  return is_table() ? std::get<Table>(data_) : kNoMembers;
}

const Value& Value::operator[](const Step& step) const {
  // `elements` is empty for other types, so any index into them is out of range and gives the
  // absent value.
  if (step.index) return *step.index < elements().size() ? elements()[*step.index] : kAbsent;
  const auto found = std::ranges::find(members(), step.key, &Member::key);
  return found == members().end() ? kAbsent : found->value;
}

const Value& Value::at(std::span<const Step> path) const {
  return path.empty() ? *this : (*this)[path.front()].at(path.subspan(1));
}

Value* Value::child(const Step& step) {
  const Value& found = (*this)[step];
  // The shared `kAbsent` must not be handed out for writing. The cast is allowed because this
  // object is not const.
  return found.exists() ? const_cast<Value*>(&found) : nullptr;
}

bool Value::assign(std::span<const Step> path, Value value) {
  if (path.empty()) {
    *this = std::move(value);
    return true;
  }
  const Step& step = path.front();
  if (Value* existing = child(step)) return existing->assign(path.subspan(1), std::move(value));

  // An array grows only by its next index: with two elements, index 2 fits and index 3 does not.
  const bool fits = step.index ? is_array() && *step.index == elements().size() : is_table();
  Value made = Table{};
  // The new branch is finished before it is attached, so a failure leaves the tree as it was.
  // Because `made` begins as a table, a missing step cannot be followed by an index.
  if (!fits || !made.assign(path.subspan(1), std::move(value))) return false;
  if (step.index) {
    std::get<Array>(data_).push_back(std::move(made));
  } else {
    std::get<Table>(data_).push_back({step.key, std::move(made)});
  }
  return true;
}

void Value::erase(std::span<const Step> path) {
  Value* found = path.empty() ? nullptr : child(path.front());
  if (!found) return;
  if (path.size() > 1) return found->erase(path.subspan(1));
  if (auto* array = std::get_if<Array>(&data_)) {
    // The pointer difference is the element's index. Later elements move down by one, so paths to
    // them change.
    array->erase(array->begin() + (found - array->data()));
  } else {
    std::erase_if(std::get<Table>(data_),
                  [&](const Member& member) { return member.key == path.front().key; });
  }
}

std::string Value::to_toml() const {
  return std::visit(Writer{}, data_);
}

bool Value::operator==(const Value& other) const {
  // Types must match first: the integer 1 and the double 1.0 are unequal, and `std::get` below
  // would throw for another type.
  if (data_.index() != other.data_.index()) return false;
  return std::visit(
      [&]<class T>(const T& mine) {
        const T& theirs = std::get<T>(other.data_);
        if constexpr (std::is_same_v<T, Table>) {
          return same_members(mine, theirs);
        } else if constexpr (std::is_same_v<T, double>) {
          // NaN is unequal to itself; without this a value holding one would differ from its own
          // copy.
          return mine == theirs || (std::isnan(mine) && std::isnan(theirs));
        } else {
          return mine == theirs;
        }
      },
      data_);
}

}  // namespace pelmora::toml
