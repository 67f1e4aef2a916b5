// Clang's thread-safety attributes under short names, so that "guarded by
// `mutex_`" is written as GUARDED_BY(mutex_) and checked by a build with
// -Wthread-safety. Other compilers see nothing. Header-only and free of
// everything else in the project: every folder may include it.
#pragma once

#if defined(__clang__)
#define LUMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LUMORA_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (Mutex), or an object that holds one for its scope
// (MutexLock).
#define CAPABILITY(name) LUMORA_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY LUMORA_THREAD_ANNOTATION(scoped_lockable)

// Data that may be touched only while the lock is held; for a pointer, the
// data it points to.
#define GUARDED_BY(lock) LUMORA_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) LUMORA_THREAD_ANNOTATION(pt_guarded_by(lock))

// A function that the caller must call with the lock held, or without it.
#define REQUIRES(...) LUMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LUMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// A function that takes the lock and returns holding it, or releases it.
#define ACQUIRE(...) LUMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) LUMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) LUMORA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))

// Tells the checker that the lock is held where it cannot see it.
#define ASSERT_CAPABILITY(lock) LUMORA_THREAD_ANNOTATION(assert_capability(lock))
// A function that returns a reference to the given lock.
#define RETURN_CAPABILITY(lock) LUMORA_THREAD_ANNOTATION(lock_returned(lock))

// Lock order: this lock is taken only after, or only before, the others.
#define ACQUIRED_AFTER(...) LUMORA_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) LUMORA_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))

// Leaves a function out of the check; say beside it why it is safe.
#define NO_THREAD_SAFETY_ANALYSIS LUMORA_THREAD_ANNOTATION(no_thread_safety_analysis)
