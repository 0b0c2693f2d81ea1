#pragma once

#include <QString>

namespace tav {

// A library loaded at run time (dlopen). A path with a '/' is opened as given; a bare file
// name goes through the loader's own search (never the working directory, unless the user's
// LD_LIBRARY_PATH names it).
class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Unloads what was loaded before; false with errorString() on failure.
    bool load(const QString& path);
    void unload();
    bool isLoaded() const { return handle_ != nullptr; }
    // Null when not loaded or the symbol is missing.
    void* resolve(const char* symbol) const;
    QString errorString() const { return error_; }

private:
    void* handle_ = nullptr;
    QString error_;
};

}  // namespace tav
