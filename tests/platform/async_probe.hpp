#pragma once
// Controllable operations for the coroutine helper tests: each operation
// records its start, then waits for its gate to be opened by the test (or for
// cancellation), so the test decides the order in which operations finish.

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/async/wake_signal.hpp"

namespace orvo::async_test {

namespace asio = boost::asio;

struct Gate {
  explicit Gate(asio::io_context& io) : signal(io.get_executor()) {}
  void open() {
    is_open = true;
    signal.notify();
  }
  async::WakeSignal signal;
  bool is_open = false;
};

// Records what the operations did.
struct Probe {
  explicit Probe(asio::io_context& io, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) gates.push_back(std::make_unique<Gate>(io));
  }

  std::vector<std::unique_ptr<Gate>> gates;
  std::vector<std::size_t> started;
  std::vector<std::size_t> finished;
  std::vector<std::size_t> cancelled;
  std::size_t active = 0;
  std::size_t peak = 0;

  void open(std::size_t index) { gates[index]->open(); }

  // Operation `index`: waits for its gate and gives `value`; throws when
  // `throws` is set. A cancelled operation records it and gives `T{}`.
  template <class T>
  asio::awaitable<T> operation(std::size_t index, T value, bool throws = false) {
    started.push_back(index);
    ++active;
    if (active > peak) peak = active;
    Gate& gate = *gates[index];
    while (!gate.is_open) {
      co_await gate.signal.wait();
      asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
      if (state.cancelled() != asio::cancellation_type::none) {
        --active;
        cancelled.push_back(index);
        co_return T{};
      }
    }
    --active;
    finished.push_back(index);
    if (throws) throw std::runtime_error("operation " + std::to_string(index) + " failed");
    co_return value;
  }
};

// Runs an awaitable as the caller under test, with a cancellation signal the
// test can emit, and keeps its outcome.
template <class T>
struct Caller {
  void spawn(asio::io_context& io, asio::awaitable<T> work) {
    asio::co_spawn(io, std::move(work),
                   asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr e, T value) {
                     done = true;
                     failure = e;
                     if (!e) result.emplace(std::move(value));
                   }));
  }
  void cancel() { signal.emit(asio::cancellation_type::terminal); }

  // The text of the failure, empty when there was none.
  std::string failure_text() const {
    if (!failure) return {};
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  asio::cancellation_signal signal;
  bool done = false;
  std::exception_ptr failure;
  std::optional<T> result;
};

// One io_context, its probe and the caller under test; every step runs the
// context until nothing more can happen.
template <class T>
struct Harness {
  explicit Harness(std::size_t count) : probe(io, count) {}
  template <class Work>
  void start(Work make_work) {
    caller.spawn(io, make_work(probe));
    io.poll();
  }
  void open(std::size_t index) {
    probe.open(index);
    io.poll();
  }
  void cancel() {
    caller.cancel();
    io.poll();
  }

  asio::io_context io;
  Probe probe;
  Caller<T> caller;
};

// A table row of the window tests: after the first run `started_at_first`
// operations have started; each step opens one gate, after which `second`
// operations have been started.
struct WindowCase {
  const char* name;
  std::size_t limit;
  std::size_t count;
  std::size_t started_at_first;
  std::vector<std::pair<std::size_t, std::size_t>> steps;
};

}  // namespace orvo::async_test
