#pragma once

// Which lock guards what, said so that the compiler checks it: clang's
// thread-safety analysis (-Wthread-safety, an error in every clang build)
// reports a read or write of a GUARDED_BY member without its lock, a call of
// a REQUIRES function without the lock, and a lock a function takes and
// never lets go. GCC ignores the attributes: there the macros are empty.
//
// A lock type is a CAPABILITY; its lock() ACQUIREs and its unlock()
// RELEASEs it. Scoped holders (LockGuard, UniqueLock) are SCOPED_CAPABILITY.
// The analysis sees only what happens in one function: a lambda run under a
// lock says REQUIRES itself, and a lock taken in one function and let go in
// another needs NO_THREAD_SAFETY_ANALYSIS with a comment saying why.

#if defined(__clang__)
#define RUDODIVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RUDODIVO_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) RUDODIVO_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY RUDODIVO_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) RUDODIVO_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) RUDODIVO_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) RUDODIVO_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) RUDODIVO_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) RUDODIVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) RUDODIVO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) RUDODIVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) RUDODIVO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) RUDODIVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) RUDODIVO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) RUDODIVO_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) RUDODIVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) RUDODIVO_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) RUDODIVO_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS RUDODIVO_THREAD_ANNOTATION(no_thread_safety_analysis)
