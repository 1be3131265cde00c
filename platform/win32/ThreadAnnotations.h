// Lock annotations that clang's thread-safety analysis (-Wthread-safety) checks: which
// type is a lock, which functions take and give it back, which fields it guards and which
// functions must be called with it held. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define KINETRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KINETRA_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define KINETRA_CAPABILITY(name) KINETRA_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its own lifetime.
#define KINETRA_SCOPED_CAPABILITY KINETRA_THREAD_ANNOTATION(scoped_lockable)
// A field read and written only with the lock held.
#define KINETRA_GUARDED_BY(lock) KINETRA_THREAD_ANNOTATION(guarded_by(lock))
// A function called with the locks held, which it keeps.
#define KINETRA_REQUIRES(...) KINETRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that takes the locks (this object's when none are named) and keeps them.
#define KINETRA_ACQUIRE(...) KINETRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that gives back the locks (this object's when none are named).
#define KINETRA_RELEASE(...) KINETRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
