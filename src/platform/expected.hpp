/*
 * Holds either a value or an error in a std::variant, with index 0 for the value and index 1 for
 * the error. A success is built from a T, or from anything T can be constructed from. A failure is
 * built from an Unexpected made by unexpected(). value() and error() check which alternative is
 * held first, and call invariant_failure on a mismatch instead of throwing.
 */
#pragma once
// A small value-or-error type: errors are values, never exceptions.

#include <type_traits>
#include <utility>
#include <variant>

#include "platform/invariant.hpp"

namespace orvo {

using Unit = std::monostate;

template <class E>
struct Unexpected {
  E error;
};

// The error type is decayed, so unexpected(std::string("no document")) yields
// Unexpected<std::string>, and a const reference argument is copied into a plain value.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected()
    requires std::is_default_constructible_v<T>
      : state_(std::in_place_index<0>) {}
  Expected(const T& value) : state_(std::in_place_index<0>, value) {}
  Expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Expected and T itself are excluded, so copies, moves and the two exact-T constructors above
  // are chosen over this template.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Expected> &&
             !std::is_same_v<std::decay_t<U>, T>)
  Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  // Any Unexpected<G> converts as long as E can be built from a G, for example an Unexpected<const
  // char*> into an Expected<T, std::string>.
  template <class G>
  Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { check_value(); return std::get<0>(state_); }
  const T& value() const& { check_value(); return std::get<0>(state_); }
  // Moves the value out of the variant; the Expected still holds index 0, now in a moved-from
  // state.
  T&& value() && { check_value(); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { check_error(); return std::get<1>(state_); }
  const E& error() const& { check_error(); return std::get<1>(state_); }
  E&& error() && { check_error(); return std::get<1>(std::move(state_)); }

 private:
  void check_value() const {
    if (state_.index() != 0) invariant_failure("value taken from a failed result");
  }
  void check_error() const {
    if (state_.index() != 1) invariant_failure("error taken from a successful result");
  }
  std::variant<T, E> state_;
};

}  // namespace orvo
