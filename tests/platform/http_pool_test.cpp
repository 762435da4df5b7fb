// The connection pool's rules without sockets: which idle connection is lent,
// when one expires, and when a lent one comes back.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/http/connection_pool.hpp"

namespace orvo::http {
namespace {

using namespace std::chrono_literals;

struct FakeConnection {
  int id = 0;
  bool open = true;
};

using Pool = ConnectionPool<FakeConnection>;
using Lent = PooledConnection<FakeConnection>;
const Pool::Clock::time_point T0{};

bool is_open(const FakeConnection& c) { return c.open; }

std::unique_ptr<FakeConnection> connection(int id) { return std::make_unique<FakeConnection>(FakeConnection{id}); }

TEST(ConnectionPool, LendsTheMostRecentIdleConnectionOfTheKey) {
  Pool pool(90s);
  pool.give_back("a", connection(1), T0);
  pool.give_back("b", connection(2), T0 + 1s);
  pool.give_back("a", connection(3), T0 + 2s);

  auto first = pool.take("a", T0 + 3s, is_open);
  auto second = pool.take("a", T0 + 3s, is_open);
  auto third = pool.take("a", T0 + 3s, is_open);

  ASSERT_NE(nullptr, first);
  EXPECT_EQ(3, first->id);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(1, second->id);
  EXPECT_EQ(nullptr, third);
  EXPECT_EQ(1u, pool.idle_count());
}

TEST(ConnectionPool, IdleConnectionsExpireAfterTheIdleTimeOut) {
  Pool pool(90s);
  pool.give_back("a", connection(1), T0);
  pool.give_back("a", connection(2), T0 + 30s);
  EXPECT_EQ(T0 + 90s, pool.next_expiry());

  pool.close_expired(T0 + 90s);
  EXPECT_EQ(1u, pool.idle_count());
  EXPECT_EQ(T0 + 120s, pool.next_expiry());

  EXPECT_EQ(nullptr, pool.take("a", T0 + 120s, is_open));
  EXPECT_EQ(0u, pool.idle_count());
  EXPECT_EQ(std::nullopt, pool.next_expiry());
}

TEST(ConnectionPool, UnusableIdleConnectionsAreClosedOnTheWay) {
  Pool pool(90s);
  pool.give_back("a", connection(1), T0);
  auto closed = connection(2);
  closed->open = false;
  pool.give_back("a", std::move(closed), T0 + 1s);

  auto lent = pool.take("a", T0 + 2s, is_open);

  ASSERT_NE(nullptr, lent);
  EXPECT_EQ(1, lent->id);
  EXPECT_EQ(0u, pool.idle_count());
}

TEST(PooledConnection, ComesBackOnlyWhenReleased) {
  auto pool = std::make_shared<Pool>(90s);
  {
    Lent clean(pool, "a", connection(1), false);
    clean.release(T0);
    EXPECT_FALSE(clean);
  }
  {
    Lent abandoned(pool, "a", connection(2), false);
  }
  {
    Lent failed(pool, "a", connection(3), true);
    failed.discard();
    failed.release(T0);
  }
  EXPECT_EQ(1u, pool->idle_count());
  auto back = pool->take("a", T0 + 1s, is_open);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(1, back->id);
}

TEST(PooledConnection, OutlivingItsPoolJustClosesTheConnection) {
  auto pool = std::make_shared<Pool>(90s);
  Lent lent(pool, "a", connection(1), true);
  std::weak_ptr<Pool> gone = pool;
  pool.reset();

  lent.release(T0);

  EXPECT_FALSE(lent);
  EXPECT_TRUE(gone.expired());
  EXPECT_TRUE(lent.reused());
}

}  // namespace
}  // namespace orvo::http
