/*
 * Turns an encrypted .firmware file into a checked description of the APP image inside it.
 * Validation goes from cheap file checks through reading and decryption to a search for the vector
 * table, which fixes where the image starts. The image runs from there to the end of the file, and
 * its CRC is taken as if it were padded to the staging size. The first step that fails ends the
 * chain with false and an error text. Validation hands out offset, size and CRC, while the
 * decrypted bytes are dropped when it returns.
 */
#include "update/firmware/firmware_file.h"

#include "glove/glove_command_protocol.h"
#include "update/firmware/firmware_settings.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>

namespace tav::fw {
namespace {

namespace ff = firmware_file;

// The English failure texts; shown as they stand, never translated.
constexpr char kNoFileText[] = "Firmware file does not exist";
constexpr char kSuffixText[] = "Firmware file must use .firmware suffix";
constexpr char kAlignText[] = "Encrypted firmware size must be 16-byte AES aligned";
constexpr char kOpenText[] = "Cannot open firmware file to decrypt";
constexpr char kBadKeyText[] = "Cannot open firmware file to decrypt: firmware key setting is invalid";
constexpr char kReadText[] = "Read firmware file failed, cannot decrypt";
constexpr char kTooLargeText[] = "Firmware file is too large to be a firmware image";
constexpr char kEmptyText[] = "Firmware file is empty";
constexpr char kNoVectorText[] = "Firmware APP vector was not found";
constexpr char kImageSizeText[] = "Detected APP image size is invalid";

bool fail(QString* error, const char* text)
{
    if (error) {
        *error = QString::fromLatin1(text);
    }
    return false;
}

// Little-endian, without a bounds check: the caller must make sure that four bytes exist at the
// position. The top byte is widened to unsigned first, because shifting a value of 0x80 or more by
// 24 would overflow a signed int. Bytes 00 00 02 20 give 0x20020000.
std::int32_t readI32(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData()) + at;
    const std::uint32_t word = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(word);
}

// Needs eight readable bytes. Words from 0x80000000 up read as negative and so fail the minimum
// tests. A reset handler must be odd, as Thumb code addresses are: stack 0x20020000 with handler
// 0x10401 passes, with 0x10400 it does not.
bool isVectorTable(const QByteArray& plain, qint64 at)
{
    const std::int32_t stackPointer = readI32(plain, at);
    const std::int32_t resetHandler = readI32(plain, at + 4);
    return stackPointer >= ff::kStackPointerMin && stackPointer <= ff::kStackPointerMax &&
           resetHandler >= ff::kResetHandlerMin && resetHandler <= ff::kResetHandlerMax && (resetHandler & 1) != 0;
}

qint64 findAppOffset(const QByteArray& plain)
{
    // Steps by cipher blocks, since the offset also serves as a position in the encrypted file and
    // must fall on a block boundary. The first match wins, and the loop condition keeps both word
    // reads inside the data.
    for (qint64 at = 0; at + 8 <= plain.size(); at += ff::kAesBlockBytes) {
        if (isVectorTable(plain, at)) {
            return at;
        }
    }
    return -1;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

bool decryptBlocks(QByteArray& bytes, const FirmwareKey& key)
{
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // ECB takes no IV, hence the null. Padding must be off: otherwise OpenSSL would hold back the
    // last block and check it for padding bytes.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return false;
    }
    // The non-const data() detaches a shared array, so other copies of it keep the ciphertext.
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    // The cipher takes int lengths: feed large files in slices.
    constexpr qint64 kSliceBytes = 1 << 20;
    for (qint64 at = 0; at < bytes.size(); at += kSliceBytes) {
        const int slice = static_cast<int>(std::min(kSliceBytes, bytes.size() - at));
        int written = 0;
        // A slice of 1 MiB is a multiple of 16, so only the last one can be uneven: 20 bytes there
        // yield 16 written and the call fails. By then the earlier blocks have already been
        // overwritten with plaintext.
        if (EVP_DecryptUpdate(context.get(), data + at, &written, data + at, slice) != 1 || written != slice) {
            return false;
        }
    }
    int tail = 0;
    return EVP_DecryptFinal_ex(context.get(), data + bytes.size(), &tail) == 1 && tail == 0;
}

// With no final XOR, a returned value can be passed as initial to continue over further data;
// extractAppImage relies on this.
quint32 crc32(quint32 initial, const char* data, unsigned length)
{
    return gloveCrc32(reinterpret_cast<const std::uint8_t*>(data), length, initial);
}

bool decryptFirmwareFile(const QString& path, QByteArray* plain, QString* error)
{
    // From here on, every return must come after the wipe of this copy of the key.
    std::optional<FirmwareKey> key = configuredFirmwareKey();
    if (!key) {
        return fail(error, kBadKeyText);
    }
    QFile file(QFileInfo(path).absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        OPENSSL_cleanse(key->data(), key->size());
        return fail(error, kOpenText);
    }
    // The limit is 1048576 + 245760 = 1294336 bytes; a file of exactly that size is still
    // accepted.
    if (file.size() > ff::kMaxFileBytes) {
        OPENSSL_cleanse(key->data(), key->size());
        return fail(error, kTooLargeText);
    }
    // Bounded even when the file grows after the size check.
    QByteArray bytes = file.read(ff::kMaxFileBytes + 1);
    // The one extra byte asked for above is what reveals a file that has grown past the limit.
    const bool readFailed = file.error() != QFileDevice::NoError || bytes.size() > ff::kMaxFileBytes;
    // Evaluated in order, so decryption runs only on a non-empty length of whole blocks. Empty
    // needs its own test because 0 % 16 is 0.
    const char* failure = readFailed                                ? kReadText
                          : bytes.isEmpty()                         ? kEmptyText
                          : bytes.size() % ff::kAesBlockBytes != 0  ? kAlignText
                          : !decryptBlocks(bytes, *key)            ? kReadText
                                                                    : nullptr;
    OPENSSL_cleanse(key->data(), key->size());
    if (failure) {
        return fail(error, failure);
    }
    if (plain) {
        *plain = std::move(bytes);
    }
    return true;
}

bool extractAppImage(const QByteArray& plain, qint64 offset, quint32* crc, QString* error)
{
    // Also catches the -1 that findAppOffset returns when nothing matched.
    if (offset < 0 || offset >= plain.size()) {
        return fail(error, kNoVectorText);
    }
    const qint64 imageBytes = plain.size() - offset;
    // The upper limit also keeps the filler length below from going negative and both lengths
    // within unsigned.
    if (imageBytes < 1 || imageBytes > ff::kMaxAppImageBytes || imageBytes % ff::kAesBlockBytes != 0) {
        return fail(error, kImageSizeText);
    }
    // The CRC of the image padded with 0xFF to the staging size, without building
    // the padded copy: the register simply runs on over the filler.
    quint32 value = crc32(ff::kImageCrcInitial, plain.constData() + offset, static_cast<unsigned>(imageBytes));
    // Built once at full staging size, so it covers the filler for an image of whatever length
    // passed the check.
    static const QByteArray filler(static_cast<qsizetype>(ff::kMaxAppImageBytes), static_cast<char>(ff::kImageFillByte));
    // An image of 0x3B000 bytes is followed by 0x1000 filler bytes; one of 0x3C000 bytes by none.
    value = crc32(value, filler.constData(), static_cast<unsigned>(ff::kMaxAppImageBytes - imageBytes));
    if (crc) {
        *crc = value;
    }
    return true;
}

bool validateFirmwareFile(const QString& path, FirmwareImageInfo* out, QString* error)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) {
        return fail(error, kNoFileText);
    }
    // suffix() is the part after the last dot, so a name such as a.b.FIRMWARE passes.
    if (info.suffix().compare(QLatin1String("firmware"), Qt::CaseInsensitive) != 0) {
        return fail(error, kSuffixText);
    }
    // Refuses an uneven file before the key is fetched or the content read. The bytes actually
    // read are tested again during decryption, as the file may have changed.
    if (info.size() % ff::kAesBlockBytes != 0) {
        return fail(error, kAlignText);
    }
    QByteArray plain;
    if (!decryptFirmwareFile(info.absoluteFilePath(), &plain, error)) {
        return false;
    }
    const qint64 offset = findAppOffset(plain);
    // A wrong key typically shows up here: ECB without padding has no integrity check, so
    // decryption succeeds and merely yields noise.
    if (offset < 0) {
        return fail(error, kNoVectorText);
    }
    quint32 imageCrc = 0;
    if (!extractAppImage(plain, offset, &imageCrc, error)) {
        return false;
    }
    if (out) {
        out->absolutePath = info.absoluteFilePath();
        out->fileName = info.fileName();
        out->imageCrc = imageCrc;
        out->imageSize = plain.size() - offset;
        out->appOffset = offset;
    }
    return true;
}

}  // namespace tav::fw
