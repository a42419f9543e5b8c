// The real-time interposer: a shared library preloaded (LD_PRELOAD) into the child that runs
// `voltkit validate`'s realtime and leaks checks on the Linux build. It stands in front of the C
// library's allocation, lock, sleep and file routines and of the C++ allocation operators, forwards
// every call to the real routine, and
// - counts each call made on a thread while it is inside a module's routine on the audio path (the host
//   marks those calls through vk_rt_enter / vk_rt_leave, host/audio_path.h) and not inside the host's
//   answer to one of the module's requests (vk_rt_host_begin / vk_rt_host_end), and every call made
//   inside a stretch marked whole (vk_rt_whole_enter / vk_rt_whole_leave), the host's answers included;
// - keeps the number of heap blocks and bytes the whole process holds, for the leaks check.
// It allocates nothing of its own and takes no locks: counters are atomics, the marks thread-local.
#define VK_RT_ROUTINE __attribute__((visibility("default")))
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <new>

#include "host/realtime_marks.h"

extern "C" {
// glibc's own allocator, reached without dlsym (which may itself allocate).
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
}

namespace {

// Every routine watched, in the order of the table below.
enum Watched : int32_t {
  kMalloc,
  kCalloc,
  kRealloc,
  kFree,
  kAlignedAlloc,
  kPosixMemalign,
  kMemalign,
  kValloc,
  kPvalloc,
  kNew,
  kNewArray,
  kDelete,
  kDeleteArray,
  kMutexLock,
  kMutexTrylock,
  kMutexTimedlock,
  kRwlockRdlock,
  kRwlockWrlock,
  kRwlockTryrdlock,
  kRwlockTrywrlock,
  kRwlockTimedrdlock,
  kRwlockTimedwrlock,
  kSpinLock,
  kCondWait,
  kCondTimedwait,
  kSemWait,
  kSemTimedwait,
  kSemTrywait,
  kFutex,
  kNanosleep,
  kClockNanosleep,
  kUsleep,
  kSleep,
  kSchedYield,
  kOpen,
  kOpenat,
  kCreat,
  kFopen,
  kFreopen,
  kFclose,
  kFread,
  kFwrite,
  kRead,
  kWrite,
  kPread,
  kPwrite,
  kClose,
  kStat,
  kLstat,
  kFstat,
  kFstatat,
  kStatx,
  kAccess,
  kWatchedCount
};

struct Entry {
  const char* name;
  VkRealtimeKind kind;
};

constexpr Entry kTable[kWatchedCount] = {
    {"malloc", VK_RT_ALLOCATION},
    {"calloc", VK_RT_ALLOCATION},
    {"realloc", VK_RT_ALLOCATION},
    {"free", VK_RT_ALLOCATION},
    {"aligned_alloc", VK_RT_ALLOCATION},
    {"posix_memalign", VK_RT_ALLOCATION},
    {"memalign", VK_RT_ALLOCATION},
    {"valloc", VK_RT_ALLOCATION},
    {"pvalloc", VK_RT_ALLOCATION},
    {"operator new", VK_RT_ALLOCATION},
    {"operator new[]", VK_RT_ALLOCATION},
    {"operator delete", VK_RT_ALLOCATION},
    {"operator delete[]", VK_RT_ALLOCATION},
    {"pthread_mutex_lock", VK_RT_LOCK},
    {"pthread_mutex_trylock", VK_RT_LOCK},
    {"pthread_mutex_timedlock", VK_RT_LOCK},
    {"pthread_rwlock_rdlock", VK_RT_LOCK},
    {"pthread_rwlock_wrlock", VK_RT_LOCK},
    {"pthread_rwlock_tryrdlock", VK_RT_LOCK},
    {"pthread_rwlock_trywrlock", VK_RT_LOCK},
    {"pthread_rwlock_timedrdlock", VK_RT_LOCK},
    {"pthread_rwlock_timedwrlock", VK_RT_LOCK},
    {"pthread_spin_lock", VK_RT_LOCK},
    {"pthread_cond_wait", VK_RT_LOCK},
    {"pthread_cond_timedwait", VK_RT_LOCK},
    {"sem_wait", VK_RT_LOCK},
    {"sem_timedwait", VK_RT_LOCK},
    {"sem_trywait", VK_RT_LOCK},
    {"futex (syscall)", VK_RT_LOCK},
    {"nanosleep", VK_RT_SLEEP},
    {"clock_nanosleep", VK_RT_SLEEP},
    {"usleep", VK_RT_SLEEP},
    {"sleep", VK_RT_SLEEP},
    {"sched_yield", VK_RT_SLEEP},
    {"open", VK_RT_FILE},
    {"openat", VK_RT_FILE},
    {"creat", VK_RT_FILE},
    {"fopen", VK_RT_FILE},
    {"freopen", VK_RT_FILE},
    {"fclose", VK_RT_FILE},
    {"fread", VK_RT_FILE},
    {"fwrite", VK_RT_FILE},
    {"read", VK_RT_FILE},
    {"write", VK_RT_FILE},
    {"pread", VK_RT_FILE},
    {"pwrite", VK_RT_FILE},
    {"close", VK_RT_FILE},
    {"stat", VK_RT_FILE},
    {"lstat", VK_RT_FILE},
    {"fstat", VK_RT_FILE},
    {"fstatat", VK_RT_FILE},
    {"statx", VK_RT_FILE},
    {"access", VK_RT_FILE},
};

static_assert(kTable[kWatchedCount - 1].name != nullptr, "a watched routine without its row");

uint64_t g_counts[kWatchedCount];
int64_t g_live_blocks = 0;
int64_t g_live_bytes = 0;

// Initial-exec: reading these never calls into the dynamic linker (which could allocate).
__attribute__((tls_model("initial-exec"))) thread_local int t_depth = 0;    // audio path routines
__attribute__((tls_model("initial-exec"))) thread_local int t_serving = 0;  // host answers inside them
__attribute__((tls_model("initial-exec"))) thread_local int t_whole = 0;    // stretches counted whole
// Inside one of our own wrappers: the routines it calls are not counted again (operator new's malloc).
__attribute__((tls_model("initial-exec"))) thread_local int t_inner = 0;

void Count(Watched which) {
  if (t_inner == 0 && (t_whole > 0 || (t_depth > 0 && t_serving == 0)))
    __atomic_fetch_add(&g_counts[which], 1, __ATOMIC_RELAXED);
}

// Counts the call and keeps the calls it makes itself from being counted.
class Counted {
 public:
  explicit Counted(Watched which) {
    Count(which);
    ++t_inner;
  }
  ~Counted() { --t_inner; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
};

// Counts a block the heap gave, and passes it on.
void* Gained(void* pointer) {
  if (pointer == nullptr) return pointer;
  __atomic_fetch_add(&g_live_blocks, 1, __ATOMIC_RELAXED);
  __atomic_fetch_add(&g_live_bytes, static_cast<int64_t>(malloc_usable_size(pointer)), __ATOMIC_RELAXED);
  return pointer;
}
void Lost(void* pointer) {
  if (pointer == nullptr) return;
  __atomic_fetch_sub(&g_live_blocks, 1, __ATOMIC_RELAXED);
  __atomic_fetch_sub(&g_live_bytes, static_cast<int64_t>(malloc_usable_size(pointer)), __ATOMIC_RELAXED);
}

// The next definition of `name` after this library (the C library's, or the C++ runtime's), looked up
// once into `slot`. Plain pointers rather than function statics: a static's guard may wait on a futex,
// which comes back here.
template <typename F>
F Next(void*& slot, const char* name) {
  void* f = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (f == nullptr) {
    ++t_inner;  // dlsym may allocate: not the module's doing
    f = dlsym(RTLD_NEXT, name);
    --t_inner;
    __atomic_store_n(&slot, f, __ATOMIC_RELEASE);
  }
  return reinterpret_cast<F>(f);
}

}  // namespace

extern "C" {

// ---- the host's marks and the checks' queries ----

void vk_rt_enter(void) { ++t_depth; }
void vk_rt_leave(void) { --t_depth; }
void vk_rt_host_begin(void) { ++t_serving; }
void vk_rt_host_end(void) { --t_serving; }
void vk_rt_whole_enter(void) { ++t_whole; }
void vk_rt_whole_leave(void) { --t_whole; }
int32_t vk_rt_watched(void) { return kWatchedCount; }
const char* vk_rt_name(int32_t index) {
  return index >= 0 && index < kWatchedCount ? kTable[index].name : "";
}
int32_t vk_rt_kind(int32_t index) { return index >= 0 && index < kWatchedCount ? kTable[index].kind : -1; }
uint64_t vk_rt_count(int32_t index) {
  return index >= 0 && index < kWatchedCount ? __atomic_load_n(&g_counts[index], __ATOMIC_RELAXED) : 0;
}
void vk_rt_reset(void) {
  for (uint64_t& count : g_counts) __atomic_store_n(&count, 0, __ATOMIC_RELAXED);
}
int64_t vk_rt_live_blocks(void) { return __atomic_load_n(&g_live_blocks, __ATOMIC_RELAXED); }
int64_t vk_rt_live_bytes(void) { return __atomic_load_n(&g_live_bytes, __ATOMIC_RELAXED); }

// ---- allocation ----

void* malloc(size_t size) {
  Count(kMalloc);
  return Gained(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
  Count(kCalloc);
  return Gained(__libc_calloc(count, size));
}
void* realloc(void* pointer, size_t size) {
  Count(kRealloc);
  // Taken out before and put back after: the block may move, or be freed (size 0).
  const size_t before = pointer != nullptr ? malloc_usable_size(pointer) : 0;
  void* p = __libc_realloc(pointer, size);
  if (pointer != nullptr && (p != nullptr || size == 0)) {
    __atomic_fetch_sub(&g_live_blocks, 1, __ATOMIC_RELAXED);
    __atomic_fetch_sub(&g_live_bytes, static_cast<int64_t>(before), __ATOMIC_RELAXED);
  }
  return Gained(p);
}
void free(void* pointer) {
  Count(kFree);
  Lost(pointer);
  __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
  Count(kMemalign);
  return Gained(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
  Count(kAlignedAlloc);
  return Gained(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, size_t alignment, size_t size) {
  Count(kPosixMemalign);
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0) return EINVAL;
  void* p = Gained(__libc_memalign(alignment, size));
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t size) {
  Count(kValloc);
  return Gained(__libc_valloc(size));
}
void* pvalloc(size_t size) {
  Count(kPvalloc);
  return Gained(__libc_pvalloc(size));
}

}  // extern "C"

// Counts a call as `which` and forwards it to the next definition of `name`, of type `type`.
#define VK_REAL(type, name)    \
  static void* slot = nullptr; \
  const auto real = Next<type>(slot, name)

// The C++ runtime's operators, forwarded to its own definitions so that they fail (throw) as they
// would; the malloc and free they call are not counted a second time.
#define VK_OPERATOR(result, signature, mangled, which, type, call) \
  result signature {                                               \
    Counted counted(which);                                        \
    VK_REAL(type, mangled);                                        \
    return real call;                                              \
  }

using std::align_val_t;
using std::nothrow_t;
using std::size_t;
using NewSized = void* (*)(size_t);
using NewNothrow = void* (*)(size_t, const nothrow_t&);
using NewAligned = void* (*)(size_t, align_val_t);
using NewAlignedNothrow = void* (*)(size_t, align_val_t, const nothrow_t&);
using Delete = void (*)(void*);
using DeleteSized = void (*)(void*, size_t);
using DeleteAligned = void (*)(void*, align_val_t);
using DeleteSizedAligned = void (*)(void*, size_t, align_val_t);
using DeleteNothrow = void (*)(void*, const nothrow_t&);

VK_OPERATOR(void*, operator new(size_t n), "_Znwm", kNew, NewSized, (n))
VK_OPERATOR(void*, operator new[](size_t n), "_Znam", kNewArray, NewSized, (n))
VK_OPERATOR(void*, operator new(size_t n, const nothrow_t& t) noexcept, "_ZnwmRKSt9nothrow_t", kNew,
            NewNothrow, (n, t))
VK_OPERATOR(void*, operator new[](size_t n, const nothrow_t& t) noexcept, "_ZnamRKSt9nothrow_t", kNewArray,
            NewNothrow, (n, t))
VK_OPERATOR(void*, operator new(size_t n, align_val_t a), "_ZnwmSt11align_val_t", kNew, NewAligned, (n, a))
VK_OPERATOR(void*, operator new[](size_t n, align_val_t a), "_ZnamSt11align_val_t", kNewArray, NewAligned,
            (n, a))
VK_OPERATOR(void*, operator new(size_t n, align_val_t a, const nothrow_t& t) noexcept,
            "_ZnwmSt11align_val_tRKSt9nothrow_t", kNew, NewAlignedNothrow, (n, a, t))
VK_OPERATOR(void*, operator new[](size_t n, align_val_t a, const nothrow_t& t) noexcept,
            "_ZnamSt11align_val_tRKSt9nothrow_t", kNewArray, NewAlignedNothrow, (n, a, t))
VK_OPERATOR(void, operator delete(void* p) noexcept, "_ZdlPv", kDelete, Delete, (p))
VK_OPERATOR(void, operator delete[](void* p) noexcept, "_ZdaPv", kDeleteArray, Delete, (p))
VK_OPERATOR(void, operator delete(void* p, size_t n) noexcept, "_ZdlPvm", kDelete, DeleteSized, (p, n))
VK_OPERATOR(void, operator delete[](void* p, size_t n) noexcept, "_ZdaPvm", kDeleteArray, DeleteSized, (p, n))
VK_OPERATOR(void, operator delete(void* p, align_val_t a) noexcept, "_ZdlPvSt11align_val_t", kDelete,
            DeleteAligned, (p, a))
VK_OPERATOR(void, operator delete[](void* p, align_val_t a) noexcept, "_ZdaPvSt11align_val_t", kDeleteArray,
            DeleteAligned, (p, a))
VK_OPERATOR(void, operator delete(void* p, size_t n, align_val_t a) noexcept, "_ZdlPvmSt11align_val_t",
            kDelete, DeleteSizedAligned, (p, n, a))
VK_OPERATOR(void, operator delete[](void* p, size_t n, align_val_t a) noexcept, "_ZdaPvmSt11align_val_t",
            kDeleteArray, DeleteSizedAligned, (p, n, a))
VK_OPERATOR(void, operator delete(void* p, const nothrow_t& t) noexcept, "_ZdlPvRKSt9nothrow_t", kDelete,
            DeleteNothrow, (p, t))
VK_OPERATOR(void, operator delete[](void* p, const nothrow_t& t) noexcept, "_ZdaPvRKSt9nothrow_t",
            kDeleteArray, DeleteNothrow, (p, t))

// Locks, sleeps and file calls: counted, then forwarded to the C library's definition.
#define VK_FORWARD(result, name, which, params, args) \
  extern "C" result name params {                     \
    Counted counted(which);                           \
    using F = result(*) params;                       \
    VK_REAL(F, #name);                                \
    return real args;                                 \
  }

VK_FORWARD(int, pthread_mutex_lock, kMutexLock, (pthread_mutex_t * m), (m))
VK_FORWARD(int, pthread_mutex_trylock, kMutexTrylock, (pthread_mutex_t * m), (m))
VK_FORWARD(int, pthread_mutex_timedlock, kMutexTimedlock, (pthread_mutex_t * m, const struct timespec* t),
           (m, t))
VK_FORWARD(int, pthread_rwlock_rdlock, kRwlockRdlock, (pthread_rwlock_t * l), (l))
VK_FORWARD(int, pthread_rwlock_wrlock, kRwlockWrlock, (pthread_rwlock_t * l), (l))
VK_FORWARD(int, pthread_rwlock_tryrdlock, kRwlockTryrdlock, (pthread_rwlock_t * l), (l))
VK_FORWARD(int, pthread_rwlock_trywrlock, kRwlockTrywrlock, (pthread_rwlock_t * l), (l))
VK_FORWARD(int, pthread_rwlock_timedrdlock, kRwlockTimedrdlock,
           (pthread_rwlock_t * l, const struct timespec* t), (l, t))
VK_FORWARD(int, pthread_rwlock_timedwrlock, kRwlockTimedwrlock,
           (pthread_rwlock_t * l, const struct timespec* t), (l, t))
VK_FORWARD(int, pthread_spin_lock, kSpinLock, (pthread_spinlock_t * l), (l))
VK_FORWARD(int, pthread_cond_wait, kCondWait, (pthread_cond_t * c, pthread_mutex_t* m), (c, m))
VK_FORWARD(int, pthread_cond_timedwait, kCondTimedwait,
           (pthread_cond_t * c, pthread_mutex_t* m, const struct timespec* t), (c, m, t))
VK_FORWARD(int, sem_wait, kSemWait, (sem_t * s), (s))
VK_FORWARD(int, sem_timedwait, kSemTimedwait, (sem_t * s, const struct timespec* t), (s, t))
VK_FORWARD(int, sem_trywait, kSemTrywait, (sem_t * s), (s))

VK_FORWARD(int, nanosleep, kNanosleep, (const struct timespec* r, struct timespec* left), (r, left))
VK_FORWARD(int, clock_nanosleep, kClockNanosleep,
           (clockid_t c, int flags, const struct timespec* r, struct timespec* left), (c, flags, r, left))
VK_FORWARD(int, usleep, kUsleep, (useconds_t us), (us))
VK_FORWARD(unsigned int, sleep, kSleep, (unsigned int s), (s))
VK_FORWARD(int, sched_yield, kSchedYield, (void), ())

VK_FORWARD(int, creat, kCreat, (const char* p, mode_t m), (p, m))
VK_FORWARD(int, creat64, kCreat, (const char* p, mode_t m), (p, m))
VK_FORWARD(FILE*, fopen, kFopen, (const char* p, const char* m), (p, m))
VK_FORWARD(FILE*, fopen64, kFopen, (const char* p, const char* m), (p, m))
VK_FORWARD(FILE*, freopen, kFreopen, (const char* p, const char* m, FILE* f), (p, m, f))
VK_FORWARD(int, fclose, kFclose, (FILE * f), (f))
VK_FORWARD(size_t, fread, kFread, (void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
VK_FORWARD(size_t, fwrite, kFwrite, (const void* b, size_t s, size_t n, FILE* f), (b, s, n, f))
VK_FORWARD(ssize_t, read, kRead, (int fd, void* b, size_t n), (fd, b, n))
VK_FORWARD(ssize_t, write, kWrite, (int fd, const void* b, size_t n), (fd, b, n))
VK_FORWARD(ssize_t, pread, kPread, (int fd, void* b, size_t n, off_t o), (fd, b, n, o))
VK_FORWARD(ssize_t, pread64, kPread, (int fd, void* b, size_t n, off64_t o), (fd, b, n, o))
VK_FORWARD(ssize_t, pwrite, kPwrite, (int fd, const void* b, size_t n, off_t o), (fd, b, n, o))
VK_FORWARD(ssize_t, pwrite64, kPwrite, (int fd, const void* b, size_t n, off64_t o), (fd, b, n, o))
VK_FORWARD(int, close, kClose, (int fd), (fd))
VK_FORWARD(int, stat, kStat, (const char* p, struct stat* s), (p, s))
VK_FORWARD(int, stat64, kStat, (const char* p, struct stat64* s), (p, s))
VK_FORWARD(int, lstat, kLstat, (const char* p, struct stat* s), (p, s))
VK_FORWARD(int, lstat64, kLstat, (const char* p, struct stat64* s), (p, s))
VK_FORWARD(int, fstat, kFstat, (int fd, struct stat* s), (fd, s))
VK_FORWARD(int, fstat64, kFstat, (int fd, struct stat64* s), (fd, s))
VK_FORWARD(int, fstatat, kFstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f))
VK_FORWARD(int, fstatat64, kFstatat, (int d, const char* p, struct stat64* s, int f), (d, p, s, f))
VK_FORWARD(int, statx, kStatx, (int d, const char* p, int f, unsigned int m, struct statx* s),
           (d, p, f, m, s))
VK_FORWARD(int, access, kAccess, (const char* p, int m), (p, m))

// open and openat take their mode only with O_CREAT or O_TMPFILE.
#define VK_OPEN(name, which, params, args, last)                      \
  extern "C" int name params {                                        \
    Counted counted(which);                                           \
    mode_t mode = 0;                                                  \
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) { \
      va_list list;                                                   \
      va_start(list, last);                                           \
      mode = static_cast<mode_t>(va_arg(list, int));                  \
      va_end(list);                                                   \
    }                                                                 \
    using F = int(*) params;                                          \
    VK_REAL(F, #name);                                                \
    return real args;                                                 \
  }
VK_OPEN(open, kOpen, (const char* path, int flags, ...), (path, flags, mode), flags)
VK_OPEN(open64, kOpen, (const char* path, int flags, ...), (path, flags, mode), flags)
VK_OPEN(openat, kOpenat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode), flags)
VK_OPEN(openat64, kOpenat, (int dir, const char* path, int flags, ...), (dir, path, flags, mode), flags)

// syscall: a futex call is a lock (or a wait for one); every other number is forwarded uncounted.
extern "C" long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long a[6];
  for (long& value : a) value = va_arg(list, long);
  va_end(list);
  if (number == SYS_futex) Count(kFutex);
  using F = long (*)(long, ...);
  VK_REAL(F, "syscall");
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
