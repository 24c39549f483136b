#include "app/cli/command.hpp"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace quorvane {

OptionValues::OptionValues(std::span<const OptionSpec> specs)
    : specs_(specs), values_(specs.size()) {}

size_t OptionValues::index_of(std::string_view long_name) const {
  for (size_t i = 0; i < specs_.size(); ++i) {
    if (specs_[i].long_name == long_name) return i;
  }
  throw std::out_of_range("no option --" + std::string(long_name));
}

std::string_view OptionValues::text(std::string_view long_name) const {
  const size_t index = index_of(long_name);
  if (values_[index]) return *values_[index];
  return specs_[index].default_value;
}

bool OptionValues::given(std::string_view long_name) const {
  return values_[index_of(long_name)].has_value();
}

void OptionValues::set(std::string_view long_name, std::string value) {
  values_[index_of(long_name)] = std::move(value);
}

namespace {

// Whether all of `value` parses as a T.
template <typename T>
bool parses_as(std::string_view value) {
  T number{};
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  return error == std::errc() && stop == end;
}

}  // namespace

std::string check_value(const OptionSpec& spec, std::string_view value) {
  if (spec.kind == OptionKind::Integer && !parses_as<int64_t>(value)) {
    return "not a whole number: " + std::string(value);
  }
  if (spec.kind == OptionKind::Number && !parses_as<double>(value)) {
    return "not a number: " + std::string(value);
  }
  if (!spec.choices.empty()) {
    bool allowed = false;
    for (const std::string_view choice : spec.choices) {
      allowed = allowed || choice == value;
    }
    if (!allowed) return "not one of the allowed values: " + std::string(value);
  }
  if (spec.check != nullptr) return spec.check(value);
  return {};
}

const Command* find_command(std::span<const Command> table,
                            std::string_view name) {
  for (const Command& command : table) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

const Command* default_command(std::span<const Command> table) {
  for (const Command& command : table) {
    if (command.runs_by_default) return &command;
  }
  return nullptr;
}

}  // namespace quorvane
