#include "platform/shared_library.h"

#include <dlfcn.h>

namespace tavelin_magsensor::platform {

bool SharedLibrary::open(const std::string& path)
{
    close();
    // A path with a slash is loaded from there; dlopen would search the library path otherwise.
    if (path.find('/') == std::string::npos) {
        return false;
    }
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
}

void SharedLibrary::close()
{
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* SharedLibrary::symbol(const char* name) const
{
    return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

} // namespace tavelin_magsensor::platform
