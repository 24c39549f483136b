/*
 * Checks, stores and hands out option values according to the OptionSpec rows that describe them,
 * and looks up rows in a command table. OptionValues keeps its values parallel to its specs, so
 * one index found by long name serves both. Values enter through setters that throw on a bad one
 * and leave through getters that insist on the right kind. Needs between options are judged
 * separately, once the values have been set. The specs are only borrowed, so the array behind them
 * must outlive the OptionValues.
 */
#include "app/cli/command.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

// The whole number `value` spells, if all of it does.
std::optional<int64_t> parse_integer(std::string_view value) {
  int64_t number = 0;
  const char* end = value.data() + value.size();
  // from_chars stops at the first character that does not fit, so "12x" yields 12 with `stop` at
  // the x and is refused by the second test below. Empty text, a leading space or plus sign, and a
  // number too large for 64 bits set `error`.
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

}  // namespace

std::string check_integer(const OptionSpec& spec, int64_t value) {
  if (value >= spec.minimum && value <= spec.maximum) return {};
  // A maximum left at its default means no upper bound, so it is not printed: with a minimum of 1,
  // the value 0 gives "must be 1 or more: 0".
  if (spec.maximum == std::numeric_limits<int64_t>::max()) {
    return "must be " + std::to_string(spec.minimum) +
           " or more: " + std::to_string(value);
  }
  return "must be from " + std::to_string(spec.minimum) + " to " +
         std::to_string(spec.maximum) + ": " + std::to_string(value);
}

std::string option_name(const OptionSpec& spec, OptionNaming naming) {
  if (naming == OptionNaming::CommandLine) {
    return "--" + std::string(spec.long_name);
  }
  std::string name(spec.long_name);
  std::ranges::replace(name, '-', '_');
  return name;
}

std::string check_value(const OptionSpec& spec, std::string_view value) {
  if (spec.kind == OptionKind::Integer) {
    const std::optional<int64_t> number = parse_integer(value);
    if (!number) return "not a whole number: " + std::string(value);
    return check_integer(spec, *number);
  }
  // Choices are matched exactly, including case, and are not consulted for an Integer option,
  // which has already returned above.
  if (!spec.choices.empty() &&
      std::ranges::find(spec.choices, value) == spec.choices.end()) {
    // The values are named, so that the refusal alone says how to mend it.
    std::string allowed;
    for (const std::string_view choice : spec.choices) {
      if (!allowed.empty()) allowed += ", ";
      allowed += choice;
    }
    return "not one of the allowed values (" + allowed +
           "): " + std::string(value);
  }
  return {};
}

OptionValues::OptionValues(std::span<const OptionSpec> specs)
    : specs_(specs), values_(specs.size()) {
  for (size_t i = 0; i < specs_.size(); ++i) {
    const OptionSpec& spec = specs_[i];
    // A flag has no default to parse; its slot starts out unset.
    if (spec.kind == OptionKind::Flag) continue;
    set(spec.long_name, spec.default_value);
    // set() has just marked the slot as given. Undoing that keeps a default apart from a value the
    // caller supplied, which given() and first_unmet_need depend on.
    values_[i].given = false;
  }
}

size_t OptionValues::index_of(std::string_view long_name) const {
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (specs_[i].long_name == long_name) return i;
  }
  throw std::out_of_range("no option --" + std::string(long_name));
}

const OptionValues::Value& OptionValues::value_of(std::string_view long_name,
                                                  OptionKind kind) const {
  const size_t index = index_of(long_name);
  if (specs_[index].kind != kind) {
    throw std::logic_error("option --" + std::string(long_name) +
                           " is of another kind");
  }
  return values_[index];
}

std::string_view OptionValues::text(std::string_view long_name) const {
  // The view points into the stored string, so setting the same option again can invalidate it.
  return value_of(long_name, OptionKind::Text).text;
}

int64_t OptionValues::integer(std::string_view long_name) const {
  return value_of(long_name, OptionKind::Integer).integer;
}

bool OptionValues::flag(std::string_view long_name) const {
  return value_of(long_name, OptionKind::Flag).given;
}

bool OptionValues::given(std::string_view long_name) const {
  return values_[index_of(long_name)].given;
}

void OptionValues::set(std::string_view long_name, std::string_view value) {
  const size_t index = index_of(long_name);
  const OptionSpec& spec = specs_[index];
  Value& slot = values_[index];
  if (spec.kind == OptionKind::Flag) {
    // Any text other than "true", such as "1" or "True", clears the flag.
    slot.given = value == "true";
    return;
  }
  // The check comes before the slot is touched, so a refused value leaves the earlier one in
  // place.
  if (const std::string refusal = check_value(spec, value); !refusal.empty()) {
    throw std::invalid_argument("--" + std::string(long_name) + ": " + refusal);
  }
  if (spec.kind == OptionKind::Integer) {
    // The dereference relies on check_value having just parsed the same text successfully.
    slot.integer = *parse_integer(value);
  } else {
    slot.text = value;
  }
  slot.given = true;
}

void OptionValues::set_integer(std::string_view long_name, int64_t value) {
  const size_t index = index_of(long_name);
  const OptionSpec& spec = specs_[index];
  if (spec.kind != OptionKind::Integer) {
    throw std::logic_error("option --" + std::string(long_name) +
                           " is of another kind");
  }
  if (const std::string refusal = check_integer(spec, value);
      !refusal.empty()) {
    throw std::invalid_argument("--" + std::string(long_name) + ": " + refusal);
  }
  values_[index] = Value{.given = true, .text = {}, .integer = value};
}

std::optional<OptionValues::UnmetNeed> OptionValues::first_unmet_need() const {
  std::optional<UnmetNeed> first;
  size_t first_depth = 0;
  for (size_t i = 0; i < specs_.size(); ++i) {
    // An option resting on its default asks for nothing.
    if (!values_[i].given) continue;
    // The chain of needs from this option, its start last.
    std::vector<size_t> chain;
    for (std::string_view need = specs_[i].needs; !need.empty();
         need = specs_[chain.back()].needs) {
      chain.push_back(index_of(need));
      // A chain longer than the list of options must have visited one twice, so the needs form a
      // loop that would otherwise never end.
      if (chain.size() > specs_.size()) {
        throw std::logic_error("options that need each other");
      }
    }
    for (size_t depth = 0; depth < chain.size(); ++depth) {
      // Walks the chain from its far end. If a needs b and b needs c, the chain of a is b, c; with
      // only a given, c is looked at first and reported at depth 0, while with c given too, b is
      // reported at depth 1.
      const size_t missing = chain[chain.size() - 1 - depth];
      if (values_[missing].given) continue;
      // The strict comparison lets a smaller depth replace an earlier find but keeps the earlier
      // option on a tie.
      if (!first || depth < first_depth) {
        first = UnmetNeed{&specs_[i], &specs_[missing]};
        first_depth = depth;
      }
      break;
    }
  }
  return first;
}

Result<void> OptionValues::check_needs(OptionNaming naming) const {
  const std::optional<UnmetNeed> unmet = first_unmet_need();
  if (!unmet) return {};
  const std::string given = option_name(*unmet->given, naming);
  const std::string missing = option_name(*unmet->missing, naming);
  if (naming == OptionNaming::CommandLine) {
    return fail(given + " needs " + missing);
  }
  return fail("argument \"" + given + "\" needs \"" + missing + "\"");
}

const Command* find_command(std::span<const Command> table,
                            std::string_view name) {
  for (const Command& command : table) {
    // The pointer leads into the caller's table, so it is valid only as long as that table is.
    if (command.name == name) return &command;
  }
  return nullptr;
}

const Command* default_command(std::span<const Command> table) {
  for (const Command& command : table) {
    // If several rows are marked, the first one wins.
    if (command.runs_by_default) return &command;
  }
  return nullptr;
}

}  // namespace quorvane
