#pragma once
// Errors are values: the text is the contract (other processes match it verbatim).
#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix {

class Error {
 public:
  Error() = default;
  // A template so a braced list of log fields never reads as an error text.
  template <class S>
    requires std::convertible_to<S, std::string>
  explicit Error(S&& text) : text_(std::forward<S>(text)) {}
  const std::string& text() const { return text_; }
  // "context: inner"
  Error wrap(std::string_view context) const { return Error(std::string(context) + ": " + text_); }
  bool contains(std::string_view needle) const { return text_.find(needle) != std::string::npos; }
  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(const Error& e) { return std::unexpected(e); }
inline std::unexpected<Error> fail(std::string_view context, const Error& inner) {
  return std::unexpected(inner.wrap(context));
}

}  // namespace ombrix
