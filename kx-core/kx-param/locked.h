#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace kx_param {

// Exclusive access to a shared value for as long as the guard lives.
template <class T>
class WriteGuard {
 public:
  WriteGuard(std::shared_mutex& mutex, T& value) : lock_(mutex), value_(&value) {}
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  std::unique_lock<std::shared_mutex> lock_;
  T* value_;
};

// Shared read access for as long as the guard lives.
template <class T>
class ReadGuard {
 public:
  ReadGuard(std::shared_mutex& mutex, const T& value) : lock_(mutex), value_(&value) {}
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  std::shared_lock<std::shared_mutex> lock_;
  const T* value_;
};

// A value behind a readers-writer lock, shared by every copy of the handle.
template <class T>
class SharedLocked {
 public:
  SharedLocked() : state_(std::make_shared<State>()) {}

  WriteGuard<T> write() const { return {state_->mutex, state_->value}; }
  ReadGuard<T> read() const { return {state_->mutex, state_->value}; }

  // Whether two handles share one value.
  friend bool operator==(const SharedLocked& a, const SharedLocked& b) { return a.state_ == b.state_; }

 private:
  struct State {
    std::shared_mutex mutex;
    T value;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kx_param
