#pragma once
// Failures travel as values: success, or an error text "{step}: {error}".
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

namespace fw {

struct Error {
  std::string text;
};

// "{step}: {detail}", the one shape every error text takes.
inline Error fail(std::string_view step, std::string_view detail) {
  std::string text;
  text.reserve(step.size() + 2 + detail.size());
  text.append(step).append(": ").append(detail);
  return Error{std::move(text)};
}

// The system's text for an errno value.
inline std::string errno_text(int error) { return std::generic_category().message(error); }

// "{step}: {the system's text for the errno value}".
inline Error errno_error(std::string_view step, int error) { return fail(step, errno_text(error)); }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_).text; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace fw

// Ends the enclosing function with the error of a failed Status or Result.
#define FW_TRY(expression)                                    \
  do {                                                        \
    if (auto fw_try_outcome_ = (expression); !fw_try_outcome_) \
      return std::move(fw_try_outcome_).take_error();         \
  } while (false)

// Declares `name` holding the value of a Result, or ends the enclosing
// function with the Result's error.
#define FW_TRY_VALUE(name, expression)                      \
  auto name##_outcome_ = (expression);                      \
  if (!name##_outcome_) return std::move(name##_outcome_).take_error(); \
  auto name = std::move(name##_outcome_).value()
