// The shared lifetime: built by the first lease, shared by the others, freed with the last, and safe
// when leases are taken and returned on several threads at once.
#include "framework/shared_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vk::test {
namespace {

// Counts its constructions and destructions, and how many exist at once.
struct Counted {
  static inline std::atomic<int> built{0}, freed{0}, alive{0}, most_alive{0};
  Counted() {
    ++built;
    const int now = ++alive;
    int most = most_alive.load();
    while (now > most && !most_alive.compare_exchange_weak(most, now)) {
    }
    value = 42;
  }
  ~Counted() {
    --alive;
    ++freed;
    value = 0;
  }
  int value = 0;
};
using Provider = SharedProvider<Counted>;

TEST(SharedProvider, FirstLeaseBuildsLastLeaseFrees) {
  const int built = Counted::built, freed = Counted::freed;
  {
    Provider::Lease a = Provider::Acquire();
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get()->value, 42);
    EXPECT_EQ(Counted::built, built + 1);
    {
      Provider::Lease b = Provider::Acquire();
      EXPECT_EQ(b.get(), a.get());  // shared, not built again
      EXPECT_EQ(Counted::built, built + 1);
      EXPECT_EQ(Provider::Holders(), 2);
    }
    EXPECT_EQ(Counted::freed, freed);  // one holder left
    EXPECT_EQ(a.get()->value, 42);
  }
  EXPECT_EQ(Counted::freed, freed + 1);
  EXPECT_EQ(Provider::Holders(), 0);
  Provider::Lease again = Provider::Acquire();  // built anew after the last was returned
  EXPECT_EQ(Counted::built, built + 2);
}

TEST(SharedProvider, EmptyAndMovedLeasesReturnNothing) {
  const int freed = Counted::freed;
  { Provider::Lease empty; }  // an object made but never opened holds no lease
  EXPECT_EQ(Provider::Holders(), 0);
  Provider::Lease a = Provider::Acquire();
  Provider::Lease b = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(Provider::Holders(), 1);
  Provider::Lease c = Provider::Acquire();
  c = std::move(b);  // c's own lease is returned, b's taken over
  EXPECT_EQ(Provider::Holders(), 1);
  c = Provider::Lease();
  EXPECT_EQ(Provider::Holders(), 0);
  EXPECT_EQ(Counted::freed, freed + 1);
}

TEST(SharedProvider, LeasesOnManyThreads) {
  const int built = Counted::built, freed = Counted::freed;
  Counted::most_alive = 0;
  std::atomic<int> bad_reads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&bad_reads] {
      for (int i = 0; i < 2000; ++i) {
        Provider::Lease lease = Provider::Acquire();
        if (!lease || lease.get()->value != 42) ++bad_reads;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(bad_reads, 0);
  EXPECT_EQ(Provider::Holders(), 0);
  EXPECT_EQ(Counted::built - built, Counted::freed - freed);  // every one built was freed
  EXPECT_EQ(Counted::most_alive, 1);                          // never two at once
}

}  // namespace
}  // namespace vk::test
