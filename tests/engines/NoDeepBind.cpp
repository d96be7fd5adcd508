// Preloaded in tests only. QtWebKit opens plug-in modules with RTLD_DEEPBIND, so the
// libraries a plug-in brings (libudev) bind to libc ahead of every LD_PRELOAD, and
// umockdev's test bed, which lives in a preload, goes unseen: the plug-in would look at the
// machine's real devices. Beside the test bed's preload this drops the flag from every
// dlopen of the process; the plug-ins themselves are the ones that ship.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) void* dlopen(const char* file, int mode) {
    using Open = void* (*)(const char*, int);
    static const Open next = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "dlopen"));
    return next ? next(file, mode & ~RTLD_DEEPBIND) : nullptr;
}
