#pragma once

// The calibration capture archive (".npz", schema version 2): a ZIP file of stored NPY
// arrays, one archive per finished capture step, read back by the calibration library.
// The layout is fixed: 17 entries in a fixed order, NPY format 1.0 headers, ZIP records
// without times, descriptors, extra fields, comments or ZIP64.

#include "calibration/calib_capture_buffer.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tav {

using ArchiveBytes = std::vector<std::uint8_t>;

// One stored member on its way into the archive.
struct ZipStoredEntry {
    std::string name;
    ArchiveBytes npy;
    std::uint32_t crc32 = 0;
    std::uint32_t localHeaderOffset = 0;
};

// One NPY array: `byteLength` bytes at `data` behind a header for descr and shape (C order).
ArchiveBytes npyArrayBytes(const char* descr, const std::vector<std::uint64_t>& shape, const void* data,
                           std::size_t byteLength);
// The text cut to `width` bytes and padded with zero bytes; a text that fills the width
// has no terminating zero.
ArchiveBytes fixedTextBytes(const QByteArray& text, std::size_t width);
// The ZIP checksum (reflected 0xEDB88320, initial 0xFFFFFFFF, final complement).
std::uint32_t zipCrc32(const ArchiveBytes& bytes);
void appendZipLocalEntry(ArchiveBytes* out, const ZipStoredEntry& entry);
void appendZipCentralEntry(ArchiveBytes* out, const ZipStoredEntry& entry);

// The whole archive for the frames (at least one) of one step, in memory.
ArchiveBytes calibCaptureArchiveBytes(const QString& hand, const QString& gestureName,
                                      const std::vector<CalibCaptureFrame>& frames);

// Builds the archive and writes it in one piece through a save file: creates the folder,
// and replaces an existing archive only on a successful commit. False with a user text in
// *error (when set) for no frames (nothing touched) or a failed open, write or commit.
// Touches no shared state, so the save thread may run it.
bool writeCalibCaptureArchive(const QString& archivePath, const QString& hand, const QString& gestureName,
                              const std::vector<CalibCaptureFrame>& frames, QString* error = nullptr);

}  // namespace tav
