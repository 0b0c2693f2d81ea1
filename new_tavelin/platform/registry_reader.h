#pragma once

#include <QString>

namespace tav {

// Reads one value of the Windows registry, e.g. ("HKEY_CURRENT_USER\\Software\\Kestrane\\Tavelin",
// "InstallDir"). A missing key or value reads as an empty text.
class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    virtual QString value(const QString& keyPath, const QString& valueName) const = 0;
};

// The registry of this platform. Linux has none: every value reads as empty.
class NativeRegistryReader : public RegistryReader {
public:
    QString value(const QString& keyPath, const QString& valueName) const override;
};

}  // namespace tav
