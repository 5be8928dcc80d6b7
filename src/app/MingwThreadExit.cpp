// Destructors of thread_local objects on Windows, built with mingw-w64 (GCC 12, mingw-w64 10).
//
// There thread_local objects live in libgcc's emulated TLS, which frees a thread's objects from
// a winpthreads key destructor, and libstdc++ runs the objects' destructors from another key
// destructor, created later and so called later: a thread that ends destroys objects already
// freed. Qt's QRegularExpression keeps a thread_local JIT stack, so each picture worker that
// matched a pattern crashed in pcre2_jit_stack_free while ending, inside winpthreads' key
// clean-up, which then never released its key lock; the next pthread_key_delete, libstdc++'s at
// process exit, waited for it for ever.
//
// This definition of __cxa_thread_atexit takes the place of libstdc++'s (the program's own
// objects come before the library in the link). It keeps each thread's destructors in a Win32
// TLS slot and runs them from a TLS callback placed before those of the C runtime and
// winpthreads (.CRT$XLB sorts before them), so while the objects still exist; the main
// thread's run at exit, as with libstdc++. Later runtimes (mingw-w64 11, GCC 13) do the same.
#if defined(__MINGW32__)

#include <windows.h>

#include <cstdlib>

namespace {

struct ThreadExitDestructor {
    void (*destroy)(void*);
    void* object;
    ThreadExitDestructor* next;
};

DWORD destructorSlot = TLS_OUT_OF_INDEXES;
INIT_ONCE slotOnce = INIT_ONCE_STATIC_INIT;

// Runs the calling thread's destructors, the last registered first; a destructor may register
// more.
void runThreadExitDestructors()
{
    if (destructorSlot == TLS_OUT_OF_INDEXES)
        return;
    while (auto* d = static_cast<ThreadExitDestructor*>(TlsGetValue(destructorSlot))) {
        TlsSetValue(destructorSlot, d->next);
        d->destroy(d->object);
        std::free(d);
    }
}

BOOL CALLBACK allocateSlot(PINIT_ONCE, PVOID, PVOID*)
{
    destructorSlot = TlsAlloc();
    // The main thread's objects are destroyed at exit, before the static ones built before them.
    std::atexit(runThreadExitDestructors);
    return destructorSlot != TLS_OUT_OF_INDEXES;
}

void NTAPI onThreadExit(PVOID, DWORD reason, PVOID)
{
    if (reason == DLL_THREAD_DETACH)
        runThreadExitDestructors();
}

} // namespace

extern "C" {

int __cxa_thread_atexit(void (*destroy)(void*), void* object, void* /*dsoHandle*/)
{
    if (!InitOnceExecuteOnce(&slotOnce, allocateSlot, nullptr, nullptr))
        return -1;
    auto* d = static_cast<ThreadExitDestructor*>(std::malloc(sizeof(ThreadExitDestructor)));
    if (!d)
        return -1;
    d->destroy = destroy;
    d->object = object;
    d->next = static_cast<ThreadExitDestructor*>(TlsGetValue(destructorSlot));
    TlsSetValue(destructorSlot, d);
    return 0;
}

// The loader calls the TLS callbacks in the order of their sections' names.
extern const PIMAGE_TLS_CALLBACK b2dThreadExitCallback;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK b2dThreadExitCallback = onThreadExit;

} // extern "C"

#endif
