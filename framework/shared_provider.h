// One object shared by every holder in a library: built when the first lease is taken, destroyed when
// the last lease is returned.
//
// Lifetime: Acquire and a lease's return are serialised by one lock per shared type, so holders opened
// and destroyed on different threads never build the object twice, never free it under another holder,
// and never read it half-built. Holders read the object through their lease without any lock: it does
// not change while a lease is out. A lease is only ever taken at open and returned at destruction, never
// on the audio path.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

namespace vk {

// T: default-constructible, its constructor builds the whole object and does not throw.
template <class T>
class SharedProvider {
 public:
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Lease& operator=(Lease&& other) noexcept {
      if (this != &other) {
        Return();
        object_ = std::exchange(other.object_, nullptr);
      }
      return *this;
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { Return(); }

    // The shared object; null for an empty lease.
    const T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

   private:
    friend class SharedProvider;
    explicit Lease(const T* object) : object_(object) {}
    void Return() {
      if (object_ != nullptr) SharedProvider::Release();
      object_ = nullptr;
    }

    const T* object_ = nullptr;
  };

  // A lease on the shared object, built now when no lease is out; empty when it cannot be allocated.
  static Lease Acquire() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holders_ == 0) {
      object_ = new (std::nothrow) T();
      if (object_ == nullptr) return Lease();
    }
    ++holders_;
    return Lease(object_);
  }

  // The leases out now (for tests and diagnostics).
  static int32_t Holders() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holders_;
  }

 private:
  static void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--holders_ == 0) {
      delete object_;
      object_ = nullptr;
    }
  }

  static inline std::mutex mutex_;
  static inline T* object_ = nullptr;
  static inline int32_t holders_ = 0;
};

}  // namespace vk
