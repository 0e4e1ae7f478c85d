// One object of a type per thread, made at the thread's first use and destroyed when the thread
// ends: what a block-scope `thread_local T` is, where the system lets it be.
//
// The Windows build's thread-local storage is emulated, and that emulation frees a thread's
// storage before the destructors of its thread_local objects have run at the thread's end: a
// destructor then works on freed memory (a scan worker or the watcher thread crashed as it
// ended). There the object lives on the heap, its address kept by a thread key whose destructor
// deletes it; the key hands that destructor the address itself, so nothing of the freed storage
// is read. Elsewhere it is a plain thread_local.
//
// Threading: get() gives the calling thread's own object; it is never shared.
#pragma once

#if defined(_WIN32)
#include <pthread.h>

#include <new>
#endif

namespace ardyx::platform {

template <typename T>
class PerThread {
 public:
  // The calling thread's object. Throws std::bad_alloc when it cannot be made.
  static T& get() {
#if defined(_WIN32)
    static const Key key;
    if (void* held = ::pthread_getspecific(key.key)) return *static_cast<T*>(held);
    T* made = new T();
    if (::pthread_setspecific(key.key, made) != 0) {
      delete made;
      throw std::bad_alloc();
    }
    return *made;
#else
    thread_local T object;
    return object;
#endif
  }

 private:
#if defined(_WIN32)
  struct Key {
    pthread_key_t key{};
    Key() {
      if (::pthread_key_create(&key, [](void* held) { delete static_cast<T*>(held); }) != 0) {
        throw std::bad_alloc();
      }
    }
  };
#endif
};

}  // namespace ardyx::platform
