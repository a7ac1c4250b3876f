// Linked into every test executable of a ThreadSanitizer build (KX_SANITIZE=thread), so that a test
// run directly or through ctest reports the same way. The sanitizer calls these at start-up.

extern "C" const char* __tsan_default_options() { return "second_deadlock_stack=1:history_size=4"; }

// Each entry is a report that is not a race, with the reason; races in the hub's own code are
// fixed, never listed here.
extern "C" const char* __tsan_default_suppressions() {
  // Boost.Asio drops the last reference to a type-erased executor (an any_io_executor that holds a
  // strand, as the bus's waits carry one) with fetch_sub(release) followed by
  // atomic_thread_fence(acquire) (boost/asio/detail/atomic_count.hpp, ref_count_down): the usual,
  // correct reference count. ThreadSanitizer does not model stand-alone fences, so it reports the
  // delete on the last holder's thread as racing with another thread's earlier decrement.
  return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n";
}
