// The error value of the whole program: one line of message and, optionally,
// the error that caused it. Reports and console lines print message() only.
#pragma once

#include <memory>
#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace quorvane {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)),
        cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The outermost message, the one a user is shown.
  const std::string& message() const { return message_; }

  // The error underneath, or nullptr when this one stands alone.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// The result of an operation that can fail.
template <typename T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected<Error>(Error(std::move(message)));
}

inline tl::unexpected<Error> fail(std::string message, Error cause) {
  return tl::unexpected<Error>(Error(std::move(message), std::move(cause)));
}

}  // namespace quorvane
