/*
 * Keeps one run-time library behind a handle. load lets go of the previous library before opening
 * the next, so pointers resolved earlier must not be used afterwards, even when the new load
 * fails.
 */
#include "platform/shared_library.h"

#include <QFile>

#include <dlfcn.h>

namespace tav {

SharedLibrary::~SharedLibrary() { unload(); }

bool SharedLibrary::load(const QString& path)
{
    unload();
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        error_ = reason ? QString::fromLocal8Bit(reason) : QString();
        return false;
    }
    error_.clear();
    return true;
}

void SharedLibrary::unload()
{
    if (handle_) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* SharedLibrary::resolve(const char* symbol) const { return handle_ ? dlsym(handle_, symbol) : nullptr; }

}  // namespace tav
