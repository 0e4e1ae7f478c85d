// Clang's thread-safety annotations, and a mutex that carries them, so that `-Wthread-safety`
// checks which fields each lock guards. Other compilers see plain std::mutex behaviour.
#pragma once

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define ARDYX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ARDYX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) ARDYX_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY ARDYX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) ARDYX_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ARDYX_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) ARDYX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) ARDYX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ARDYX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ARDYX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ARDYX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ARDYX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ARDYX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS ARDYX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace ardyx {

// std::mutex with the annotations. Meets BasicLockable, so std::condition_variable_any and
// std::unique_lock work with it.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() ARDYX_THREAD_ANNOTATION(try_acquire_capability(true)) {
    return mutex_.try_lock();
  }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for the scope; the analysis knows it is held in between.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Waits on `cv` with the lock held before and after, as std::condition_variable_any does.
  template <typename Predicate>
  void wait(std::condition_variable_any& cv, Predicate ready) {
    cv.wait(mutex_, ready);
  }

 private:
  Mutex& mutex_;
};

// A Mutex held for the scope that can be released and taken again in between, and waited on
// with a condition variable; the analysis follows each lock() and unlock().
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~UniqueLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

  // Waits on `cv` until `ready()` holds; the lock is held before and after.
  template <typename Predicate>
  void wait(std::condition_variable_any& cv, Predicate ready) {
    cv.wait(mutex_, ready);
  }
  // Waits on `cv` until notified or `deadline`, whichever comes first.
  template <typename TimePoint>
  void wait_until(std::condition_variable_any& cv, const TimePoint& deadline) {
    cv.wait_until(mutex_, deadline);
  }
  // As above, ending early once `ready()` holds; returns whether it does.
  template <typename TimePoint, typename Predicate>
  bool wait_until(std::condition_variable_any& cv, const TimePoint& deadline, Predicate ready) {
    return cv.wait_until(mutex_, deadline, ready);
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// std::shared_mutex with the annotations: lock() for writers, lock_shared() for readers.
class CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex shared for the scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.lock_shared();
  }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex exclusively for the scope; unlock() may give it up early, and the end of
// the scope then leaves it alone.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  SharedMutex& mutex_;
  bool held_ = true;
};

}  // namespace ardyx
