#pragma once

// A shared library loaded at run time (dlopen / dlsym / dlclose), released on destruction.

#include <string>

namespace tavelin_magsensor::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the file at exactly this path (never searched); false when it cannot be loaded.
    bool open(const std::string& path);
    void close();
    bool isOpen() const { return handle_ != nullptr; }
    // Address of an exported function, null when it is missing or nothing is loaded.
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

} // namespace tavelin_magsensor::platform
