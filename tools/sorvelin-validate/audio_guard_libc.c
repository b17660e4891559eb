/* The C library entry points the validator interposes: the heap (outside
 * sanitizer builds, whose runtime owns malloc) and opening files. Each
 * reports to sorvelin_guard_note, which counts only calls made on a thread
 * that is inside a plug-in's audio call, then forwards to the C library. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

/* Defined in audio_guard.cpp with C linkage; the signatures must stay the same on both sides. */
void sorvelin_guard_note(int kind, size_t size, const char* call);
/* Repeats audio_guard::Kind for C. The order must match, since the value picks the counter. */
enum { kAllocate, kFree, kOpenFile };

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

/* glibc's own names for its allocator. Forwarding to them avoids calling back into the wrappers
   below, and needs no dlsym lookup, so malloc works from the first call in the process. */
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

void* malloc(size_t size)
{
    sorvelin_guard_note(kAllocate, size, "malloc");
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    /* The product is only for the report; count and size are passed on separately, which leaves
       the overflow check to the C library. */
    sorvelin_guard_note(kAllocate, count * size, "calloc");
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size)
{
    /* Counted once as an allocation, whether the block grows, shrinks or moves. */
    sorvelin_guard_note(kAllocate, size, "realloc");
    return __libc_realloc(pointer, size);
}

void free(void* pointer)
{
    /* free(NULL) does nothing, so it is not counted. */
    if (pointer != NULL)
        sorvelin_guard_note(kFree, 0, "free");
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size)
{
    sorvelin_guard_note(kAllocate, size, "memalign");
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    sorvelin_guard_note(kAllocate, size, "aligned_alloc");
    /* Memory from memalign can be released with free, as callers of aligned_alloc expect. */
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    sorvelin_guard_note(kAllocate, size, "posix_memalign");
    /* The alignment must be a power of two no smaller than a pointer. For 24, 24 & 23 is 16, so it
       is refused; for 32, 32 & 31 is 0, so it passes. */
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    /* Errors are the return value here, and *out is left untouched on failure. */
    if (pointer == NULL)
        return ENOMEM;
    *out = pointer;
    return 0;
}

void* valloc(size_t size)
{
    sorvelin_guard_note(kAllocate, size, "valloc");
    return __libc_valloc(size);
}

void* pvalloc(size_t size)
{
    sorvelin_guard_note(kAllocate, size, "pvalloc");
    return __libc_pvalloc(size);
}

#endif

/* The real functions, looked up once outside any audio call (dlsym may
 * allocate). */
static void* real(const char* name, void** slot)
{
    /* RTLD_NEXT searches the objects after this one, so it finds the C library's function and not
       the wrapper of the same name, which would call itself. The slot is also filled on demand,
       because a wrapper may run before sorvelin_guard_resolve_files. */
    if (*slot == NULL)
        *slot = dlsym(RTLD_NEXT, name);
    return *slot;
}

static void* realOpen, *realOpen64, *realOpenat, *realOpenat64, *realCreat, *realFopen,
    *realFopen64, *realOpen2, *realOpen64_2, *realOpenat2, *realOpenat64_2;

/* Called by audio_guard::install. Filling every slot early keeps a first open inside an audio call
   from adding the lookup's own allocations to the plug-in's count. A new wrapper needs its line
   here. */
void sorvelin_guard_resolve_files(void)
{
    real("open", &realOpen);
    real("open64", &realOpen64);
    real("openat", &realOpenat);
    real("openat64", &realOpenat64);
    real("creat", &realCreat);
    real("fopen", &realFopen);
    real("fopen64", &realFopen64);
    real("__open_2", &realOpen2);
    real("__open64_2", &realOpen64_2);
    real("__openat_2", &realOpenat2);
    real("__openat64_2", &realOpenat64_2);
}

static mode_t modeArgument(int flags, va_list arguments)
{
    /* With O_RDONLY alone no mode is fetched and zero goes on; with O_CREAT the caller's extra
       argument is taken. */
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(arguments, int) : 0;
}

/* Defines one wrapper with open's signature. NAME becomes the function, the reported name and the
   symbol looked up, so it must be the exact C library name. The mode is always forwarded, and is
   ignored by an open that creates nothing. */
#define FORWARD_OPEN(NAME, SLOT)                                                   \
    int NAME(const char* path, int flags, ...)                                    \
    {                                                                              \
        va_list arguments;                                                         \
        va_start(arguments, flags);                                                \
        mode_t mode = modeArgument(flags, arguments);                             \
        va_end(arguments);                                                         \
        sorvelin_guard_note(kOpenFile, 0, #NAME);                                  \
        int (*call)(const char*, int, ...) = real(#NAME, &SLOT);                  \
        return call(path, flags, mode);                                            \
    }

/* The same for the openat family, which takes a directory descriptor before the path. */
#define FORWARD_OPENAT(NAME, SLOT)                                                 \
    int NAME(int directory, const char* path, int flags, ...)                     \
    {                                                                              \
        va_list arguments;                                                         \
        va_start(arguments, flags);                                                \
        mode_t mode = modeArgument(flags, arguments);                             \
        va_end(arguments);                                                         \
        sorvelin_guard_note(kOpenFile, 0, #NAME);                                  \
        int (*call)(int, const char*, int, ...) = real(#NAME, &SLOT);             \
        return call(directory, path, flags, mode);                                 \
    }

/* Each wrapper needs a slot of its own, since real() keeps the first address stored in it. */
FORWARD_OPEN(open, realOpen)
FORWARD_OPEN(open64, realOpen64)
FORWARD_OPENAT(openat, realOpenat)
FORWARD_OPENAT(openat64, realOpenat64)

int __open_2(const char* path, int flags)
{
    /* glibc's fortified headers can turn an open without a mode into this call, which would bypass
       the open wrapper. There is no mode to carry, so no variable arguments either. */
    sorvelin_guard_note(kOpenFile, 0, "__open_2");
    int (*call)(const char*, int) = real("__open_2", &realOpen2);
    return call(path, flags);
}

int __open64_2(const char* path, int flags)
{
    sorvelin_guard_note(kOpenFile, 0, "__open64_2");
    int (*call)(const char*, int) = real("__open64_2", &realOpen64_2);
    return call(path, flags);
}

int __openat_2(int directory, const char* path, int flags)
{
    /* The fortified counterpart of openat, wrapped for the same reason. */
    sorvelin_guard_note(kOpenFile, 0, "__openat_2");
    int (*call)(int, const char*, int) = real("__openat_2", &realOpenat2);
    return call(directory, path, flags);
}

int __openat64_2(int directory, const char* path, int flags)
{
    sorvelin_guard_note(kOpenFile, 0, "__openat64_2");
    int (*call)(int, const char*, int) = real("__openat64_2", &realOpenat64_2);
    return call(directory, path, flags);
}

int creat(const char* path, mode_t mode)
{
    /* Noted before forwarding, as in the other wrappers, so an attempt that fails is counted too. */
    sorvelin_guard_note(kOpenFile, 0, "creat");
    int (*call)(const char*, mode_t) = real("creat", &realCreat);
    return call(path, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    /* The C library opens the file internally, without passing through the open wrapper, so fopen
       has to report for itself. */
    sorvelin_guard_note(kOpenFile, 0, "fopen");
    FILE* (*call)(const char*, const char*) = real("fopen", &realFopen);
    return call(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    /* A separate symbol from fopen, used by code built for large files, so it needs its own
       wrapper and slot. */
    sorvelin_guard_note(kOpenFile, 0, "fopen64");
    FILE* (*call)(const char*, const char*) = real("fopen64", &realFopen64);
    return call(path, mode);
}
