// Clang's thread-safety attributes: the compiler checks that data marked
// GUARDED_BY(m) is only touched with m held, that functions marked
// REQUIRES(m) are only called with it held and EXCLUDES(m) ones only
// without it. They expand to nothing on compilers without the attributes
// (gcc), which build the same code unchecked.
#pragma once

#if defined(__clang__)
#define ZENDRAL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZENDRAL_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) ZENDRAL_THREAD_ANNOTATION(capability(name))
// An RAII class that holds a lock for its lifetime.
#define SCOPED_CAPABILITY ZENDRAL_THREAD_ANNOTATION(scoped_lockable)

// Data read and written only with the lock held; PT_: the data a pointer points to.
#define GUARDED_BY(x) ZENDRAL_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) ZENDRAL_THREAD_ANNOTATION(pt_guarded_by(x))

// Lock order: this lock is taken after / before the others.
#define ACQUIRED_AFTER(...) ZENDRAL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) ZENDRAL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// The caller holds the locks (exclusively / at least shared).
#define REQUIRES(...) ZENDRAL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZENDRAL_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))

// The function takes (gives back) the locks and returns holding (without) them.
#define ACQUIRE(...) ZENDRAL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZENDRAL_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) ZENDRAL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZENDRAL_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZENDRAL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) ZENDRAL_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))

// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) ZENDRAL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A run-time check that the lock is held; the analysis takes it as held after the call.
#define ASSERT_CAPABILITY(x) ZENDRAL_THREAD_ANNOTATION(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) ZENDRAL_THREAD_ANNOTATION(assert_shared_capability(x))

// The function returns a reference to the lock.
#define RETURN_CAPABILITY(x) ZENDRAL_THREAD_ANNOTATION(lock_returned(x))

// Leaves the function unchecked.
#define NO_THREAD_SAFETY_ANALYSIS ZENDRAL_THREAD_ANNOTATION(no_thread_safety_analysis)
