// Arbitrary bytes as a .firmware file. The first byte chooses: the rest taken as the file
// itself (ciphertext, as the user picks it), or as the plaintext, encrypted with the
// configured key first so the vector search and the image checks see the fuzzer's bytes.
// An accepted file always names an image that fits the bootloader's staging area.
#include "fuzz_temp_folder.h"
#include "update/firmware/firmware_file.h"
#include "update/firmware/firmware_settings.h"

#include <QCoreApplication>
#include <QSettings>

#include <openssl/evp.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

namespace ff = tav::fw::firmware_file;

constexpr char kFuzzKeyHex[] = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

struct Setup {
    // Settings and the file live in a private folder, never in the user's own.
    tav_fuzz::TempFolder folder{"tav_firmware_fuzz"};
    std::string path;
    tav::fw::FirmwareKey key{};

    Setup()
    {
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        QCoreApplication::setOrganizationName(QStringLiteral("tav-fuzz"));
        QCoreApplication::setApplicationName(QStringLiteral("firmware"));
        QSettings().setValue(QLatin1String(tav::fw::firmware_settings::kKeySetting), QLatin1String(kFuzzKeyHex));
        key = *tav::fw::parseFirmwareKey(kFuzzKeyHex);
        path = folder.path() + "/input.firmware";
    }
};

const Setup& setup()
{
    static const Setup s;
    return s;
}

QByteArray encrypted(QByteArray plain, const tav::fw::FirmwareKey& key)
{
    plain.resize((plain.size() + ff::kAesBlockBytes - 1) / ff::kAesBlockBytes * ff::kAesBlockBytes, '\0');
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                                 &EVP_CIPHER_CTX_free);
    int written = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size())) != 1) {
        __builtin_trap();
    }
    return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > std::size_t(ff::kMaxFileBytes) + 1) {
        return 0;
    }
    const Setup& s = setup();
    const QByteArray rest(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QByteArray file = (data[0] & 1) != 0 ? encrypted(rest, s.key) : rest;
    if (!tav_fuzz::writeWholeFile(s.path, file.constData(), std::size_t(file.size()))) {
        return 0;
    }
    tav::fw::FirmwareImageInfo info;
    QString error;
    if (tav::fw::validateFirmwareFile(QString::fromStdString(s.path), &info, &error)) {
        if (info.imageSize < 1 || info.imageSize > ff::kMaxAppImageBytes || info.appOffset < 0 ||
            info.appOffset % ff::kAesBlockBytes != 0 || info.appOffset + info.imageSize != file.size()) {
            __builtin_trap();
        }
    } else if (error.isEmpty()) {
        __builtin_trap();
    }
    return 0;
}
