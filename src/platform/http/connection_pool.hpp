#pragma once
// Idle keep-alive connections by key (origin and route), and the handle that
// lends one out. A handle gives its connection back only when told that the
// exchange ended cleanly; otherwise the connection is destroyed (closed) with
// it. Knows nothing of sockets: time is passed in, so it is testable alone.
// Single-threaded: every call comes from the client's one executor.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvo::http {

template <class Connection>
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ConnectionPool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

  // The most recently returned idle connection for `key` that has been idle
  // less than the idle time-out and that `usable` accepts; none otherwise.
  // Connections found expired or unusable on the way are closed.
  template <class Usable>
  std::unique_ptr<Connection> take(const std::string& key, Clock::time_point now, Usable&& usable) {
    close_expired(now);
    for (std::size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].key != key) continue;
      std::unique_ptr<Connection> connection = std::move(idle_[i].connection);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (usable(*connection)) return connection;
    }
    return nullptr;
  }

  void give_back(std::string key, std::unique_ptr<Connection> connection, Clock::time_point now) {
    idle_.push_back(Idle{std::move(key), std::move(connection), now});
  }

  // Closes every connection idle for the idle time-out or longer.
  void close_expired(Clock::time_point now) {
    std::erase_if(idle_, [&](const Idle& idle) { return now - idle.since >= idle_timeout_; });
  }

  // When the next idle connection expires; none when nothing is idle.
  std::optional<Clock::time_point> next_expiry() const {
    if (idle_.empty()) return std::nullopt;
    auto oldest = std::min_element(idle_.begin(), idle_.end(),
                                   [](const Idle& a, const Idle& b) { return a.since < b.since; });
    return oldest->since + idle_timeout_;
  }

  std::size_t idle_count() const { return idle_.size(); }
  void clear() { idle_.clear(); }

 private:
  struct Idle {
    std::string key;
    std::unique_ptr<Connection> connection;
    Clock::time_point since;
  };

  std::chrono::milliseconds idle_timeout_;
  std::vector<Idle> idle_;  // oldest first
};

// A connection lent out of a pool, or a new one destined for it.
template <class Connection>
class PooledConnection {
 public:
  using Pool = ConnectionPool<Connection>;

  PooledConnection() = default;
  PooledConnection(std::weak_ptr<Pool> pool, std::string key, std::unique_ptr<Connection> connection, bool reused)
      : pool_(std::move(pool)), key_(std::move(key)), connection_(std::move(connection)), reused_(reused) {}
  PooledConnection(PooledConnection&&) noexcept = default;
  PooledConnection& operator=(PooledConnection&&) noexcept = default;

  explicit operator bool() const { return connection_ != nullptr; }
  Connection* operator->() const { return connection_.get(); }
  Connection& operator*() const { return *connection_; }
  // Whether the connection had carried an exchange before this one.
  bool reused() const { return reused_; }

  // The exchange ended cleanly: the connection goes back to the pool (or is
  // closed when the pool has gone). The handle is empty afterwards.
  void release(typename Pool::Clock::time_point now) {
    if (!connection_) return;
    if (auto pool = pool_.lock()) pool->give_back(std::move(key_), std::move(connection_), now);
    connection_.reset();
  }

  // Closes the connection now. The handle is empty afterwards.
  void discard() { connection_.reset(); }

 private:
  std::weak_ptr<Pool> pool_;
  std::string key_;
  std::unique_ptr<Connection> connection_;
  bool reused_ = false;
};

}  // namespace orvo::http
