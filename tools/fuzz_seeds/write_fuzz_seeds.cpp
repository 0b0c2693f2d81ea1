// Writes the seed corpora of the fuzz targets from the same equipment the tests use: the
// simulated glove's replies to the product's own requests, the recorder's CSV files, the
// firmware, PICO, GLB, sensor-shell, glove-stream and tactile fixtures, the library's profile
// writer and the shared documents. Run from the build tree to refresh the checked-in seeds:
//   tools/fuzz_seeds/write_fuzz_seeds <source root>
// (the calibration library's .npz and take seeds come from calibengine/tests/numpy_archives.py).
#include "glove/glove_command_protocol.h"
#include "glove_device.h"
#include "firmware_fixture.h"
#include "huaweike_packets.h"
#include "ikengine/tv_ik.h"
#include "core/calib_document_edit.h"
#include "core/hand_profile.h"
#include "output/csv_session_writer.h"
#include "output/pico_udp_source.h"
#include "skinned_glb_fixture.h"
#include "solver/embedded_scaler_document.h"
#include "update/firmware/boot_reply_parser.h"
#include "update/firmware/fingertip_calib_reimport.h"
#include "update/firmware/firmware_settings.h"
#include "glove_stream/glove_synth.h"
#include "glove_stream/mixed_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

QString root;

// Why the writer stops, one line naming the seed. Thrown rather than exit(), so that every
// temporary folder on the way out is removed; main prints it.
struct SeedStop {
    QString line;
};

[[noreturn]] void stop(const QString& line) { throw SeedStop{line}; }

QString corpus(const char* deliverable, const char* target)
{
    const QString dir = QStringLiteral("%1/%2/tests/fuzz/corpus/%3").arg(root, QLatin1String(deliverable),
                                                                       QLatin1String(target));
    QDir().mkpath(dir);
    return dir;
}

void put(const char* deliverable, const char* target, const char* name, const QByteArray& bytes)
{
    QFile file(corpus(deliverable, target) + u'/' + QLatin1String(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        stop(QStringLiteral("%1/%2: cannot write it").arg(QLatin1String(target), QLatin1String(name)));
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        stop(QStringLiteral("cannot read %1").arg(path));
    }
    return file.readAll();
}

// text with from replaced by to, for the seed named: a text that no longer holds from would
// make the seed a copy of its source, so the writer stops instead.
QByteArray edited(const QByteArray& text, const char* from, const char* to, const char* seed)
{
    if (!text.contains(from)) {
        stop(QStringLiteral("%1: its source no longer holds the text it edits: %2")
                 .arg(QLatin1String(seed), QLatin1String(from)));
    }
    return QByteArray(text).replace(from, to);
}

QByteArray bytesOf(const std::vector<std::uint8_t>& v) { return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size())); }

// Everything the simulated glove answers to one request.
QByteArray gloveAnswer(tav::sim::GloveDevice& glove, const QByteArray& request)
{
    static qint64 nowMs = 0;
    nowMs += 10000;
    glove.receive(request, nowMs);
    QByteArray out;
    for (const auto& output : glove.takeDue(nowMs + 5000)) {
        if (!output.droppable) {
            out += output.bytes;
        }
    }
    return out;
}

QByteArray le32(quint32 v)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i) {
        out.append(char((v >> (8 * i)) & 0xFF));
    }
    return out;
}

void gloveSeeds()
{
    tav::sim::GloveDevice glove;
    const QByteArray info = gloveAnswer(glove, tav::buildHostFrame(tav::glove_command::kDeviceInfoQuery, {}));
    QByteArray code;
    code.append(char(tav::glove_command::kDeviceInfoReply & 0xFF)).append(char(tav::glove_command::kDeviceInfoReply >> 8));
    put("new_tavelin", "glove_reply_fuzzer", "device_info", code + info);

    // TX: the header reply, then the first block replies, each after its length / 4.
    QByteArray tx("\x00", 1);
    const QByteArray header = gloveAnswer(glove, tav::buildFactoryFrame(tav::glove_command::kTxParamHeader, {}));
    tx += char(header.size() / 4) + header.left(header.size() / 4 * 4);
    for (quint32 offset = 0; offset < 2 * 512; offset += 512) {
        QByteArray payload = le32(offset) + QByteArray("\x00\x02\x00\x00", 4);
        const QByteArray block = gloveAnswer(glove, tav::buildFactoryFrame(tav::glove_command::kTxParamBlock, payload));
        tx += char(std::min<qsizetype>(block.size() / 4, 255)) + block.left(std::min<qsizetype>(block.size() / 4, 255) * 4);
    }
    put("new_tavelin", "glove_param_reply_fuzzer", "tx_header_and_blocks", tx);
    const QByteArray rx = gloveAnswer(glove, tav::buildFactoryFrame(tav::glove_command::kRxParamSetFirst + 1, {}));
    put("new_tavelin", "glove_param_reply_fuzzer", "rx_set", QByteArray("\x01", 1) + rx);

    // The fingertip calibration re-import: the glove's raw answer, and answer payloads.
    tav::sim::GloveDevice importing;
    importing.scriptCalibReimport({{0, 0x03, 0x04, 0}, {0, 0x04, 0, 0x08}});
    const QByteArray first = gloveAnswer(importing, tav::fw::calibReimportRequest(0x0F));
    put("new_tavelin", "calib_reimport_reply_fuzzer", "raw_answer", QByteArray("\x00\x0F", 2) + first);
    QByteArray payloads("\x01\x07", 2);
    for (const auto& [error, imported, remaining, status] :
         {std::tuple<quint16, quint32, quint32, quint32>{0, 0x03, 0x04, 0}, {0, 0x04, 0, 0}, {5, 0, 0x04, 0x40000}}) {
        QByteArray answer;
        answer.append(char(tav::fw::calib_reimport::kRequestCommand & 0xFF))
            .append(char(tav::fw::calib_reimport::kRequestCommand >> 8));
        answer.append(char(error & 0xFF)).append(char(error >> 8));
        answer += le32(imported) + le32(remaining) + le32(status);
        payloads += char(answer.size()) + answer;
    }
    put("new_tavelin", "calib_reimport_reply_fuzzer", "answer_payloads", payloads);

    // Bootloader replies: an accepted ack, a CRC report and a version text.
    namespace br = tav::fw::boot_reply;
    put("new_tavelin", "boot_reply_fuzzer", "ack_crc_version",
        tav::buildFactoryFrame(br::kAck, le32(br::kAckOk) + le32(0)) + tav::buildFactoryFrame(br::kCrc, le32(0x1234ABCD) + le32(0)) +
            tav::buildFactoryFrame(br::kDeviceInfo, QByteArray(8, '\0') + "APP version detected: V1.2.3"));
}

// Each shipped sensor shell as its .gltf text, a zero byte and its buffer, with the buffer's
// uri renamed to the one file name the target writes beside the text.
void sensorShellSeeds()
{
    QTemporaryDir shells;
    if (!tav::fixture::writeSensorShells(shells.path())) {
        stop(QStringLiteral("sensor_mesh_fuzzer: the sensor shells cannot be written"));
    }
    const QStringList names = QDir(shells.path()).entryList({QStringLiteral("*.gltf")}, QDir::Files, QDir::Name);
    if (names.isEmpty()) {
        stop(QStringLiteral("sensor_mesh_fuzzer: no sensor shell was written"));
    }
    for (const QString& name : names) {
        const QByteArray seed = QFileInfo(name).completeBaseName().toUtf8();
        const QByteArray gltf = readFile(shells.filePath(name));
        const QString uri = QJsonDocument::fromJson(gltf)["buffers"][0]["uri"].toString();
        const QByteArray quotedUri = '"' + uri.toUtf8() + '"';
        put("new_tavelin", "sensor_mesh_fuzzer", seed.constData(),
            edited(gltf, quotedUri.constData(), "\"shell.bin\"", seed.constData()) + '\0' +
                readFile(shells.filePath(uri)));
    }
}

void applicationSeeds()
{
    put("new_tavelin", "tactile_stream_fuzzer", "huaweike_frames",
        QByteArray(reinterpret_cast<const char*>(tactile::sim::huaweikeFrame(
                                                     tactile::sim::HuaweikePayload(1, 1, 2).threeAxis(1, 3, 1).bytes())
                                                     .data()),
                   qsizetype(tactile::sim::huaweikeFrame(
                                 tactile::sim::HuaweikePayload(1, 1, 2).threeAxis(1, 3, 1).bytes())
                                 .size())) +
            bytesOf(tactile::sim::huaweikeFrame(tactile::sim::HuaweikePayload(2, 4, 1).scalars(2, 3, 7, 1).bytes())));

    // A PICO datagram of a standing wearer with both controllers, as the tracker tests send it.
    QByteArray datagram(int(tav::pico::kControllerDatagramBytes), '\0');
    datagram[0] = char(0xAA);
    datagram[1] = char(0x55);
    for (int k = 0; k < 32; ++k) {
        float record[19] = {};
        record[0] = 0.01f * float(k);
        record[1] = 1.2f - 0.03f * float(k);
        record[2] = 0.1f;
        record[6] = 1.0f;
        record[7] = record[8] = 1.0f;
        record[18] = k >= 24 ? 80.0f : 0.0f;
        std::memcpy(datagram.data() + 10 + 76 * k, record, sizeof record);
    }
    const quint32 crc = tav::gloveCrc32(reinterpret_cast<const std::uint8_t*>(datagram.constData()),
                                        std::size_t(datagram.size() - 4), tav::kGloveCrcSeed);
    std::memcpy(datagram.data() + datagram.size() - 4, &crc, 4);
    put("new_tavelin", "pico_datagram_fuzzer", "standing_with_controllers", QByteArray("\x00", 1) + datagram);

    // Firmware: a plaintext for the encrypting mode, and the file itself under the fuzz key.
    namespace fx = tav::fw::fixture;
    const QByteArray plain = fx::syntheticPlaintext({0x400, 0x20});
    put("new_tavelin", "firmware_file_fuzzer", "plaintext", QByteArray("\x01", 1) + plain);
    const auto fuzzKey =
        tav::fw::parseFirmwareKey("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    put("new_tavelin", "firmware_file_fuzzer", "encrypted", QByteArray("\x00", 1) + fx::encryptFirmware(plain, *fuzzKey));

    // A CSV session as the recorder writes it: session.json and the three files played back.
    QTemporaryDir sessions;
    tav::CsvSessionWriter writer;
    if (!writer.open(sessions.path(), 1)) {
        stop(QStringLiteral("csv_playback_fuzzer/recorded_session: the recorder cannot open a session"));
    }
    for (int k = 0; k < 3; ++k) {
        for (const tav::HandId hand : {tav::HandId::Left, tav::HandId::Right}) {
            tav::HandFrameSnapshot s;
            s.hand = hand;
            s.runtimeSeq = k + 1;
            s.hostTimeNs = 1000000000LL + 8333333LL * k;
            s.ikValid = 1;
            for (int j = 0; j < 21; ++j) {
                s.skeletonPos[j][0] = 0.01f * float(j);
                s.skeletonPos[j][1] = 0.002f * float(k);
                s.skeletonPos[j][2] = 0.2f;
                s.skeletonQuat[j][0] = 1.0f;
            }
            for (int c = 0; c < tav::kSnapshotChannels; ++c) {
                s.channelValid[c] = c != 2;
                s.channelPos[c][0] = 0.02f * float(c);
                s.channelQuat[c][0] = 1.0f;
                s.channelConfidence[c] = 0.9f;
            }
            writer.addFrame(s);
        }
    }
    writer.finish();
    const QString folder = writer.folder();
    writer.close();
    QByteArray session = readFile(folder + QStringLiteral("/session.json"));
    for (int f = 0; f < 3; ++f) {
        session += '\0' + readFile(folder + u'/' + QLatin1String(tav::kCsvFileNames[std::size_t(f)]));
    }
    put("new_tavelin", "csv_playback_fuzzer", "recorded_session", session);

    put("new_tavelin", "update_manifest_fuzzer", "latest.json",
        R"({"version": "1.7.0", "platform": "windows-x64", "installer": "Tavelin_Setup_1.7.0.exe", )"
        R"("sha256": "6a1ba1b4ac0bc39dfdd0c87d4d3ee1e0cb2a9e4bfbb2bde8b3c6d2f7d0ba1f10", "size": 1048576, )"
        R"("silentArgs": "/VERYSILENT", "force": false, "releaseNotes": "Faster start", "changes": ["one", "two"]})");
    put("new_tavelin", "download_headers_fuzzer", "resumed_206",
        QByteArray("\x01", 1) + le32(300000) + "bytes 300000-1048575/1048576" + '\0' + "748576");
    put("new_tavelin", "download_headers_fuzzer", "whole_200", QByteArray("\x00", 1) + le32(0) + '\0' + "1048576");

    tav::fixture::HandGlbOptions hand;
    hand.ringsPerBone = 2;
    hand.ringVertices = 4;
    hand.palmGrid = 2;
    const std::string handGlb = tav::fixture::glbBytes(tav::fixture::makeHandGltf(hand));
    put("new_tavelin", "skinned_glb_fuzzer", "hand_glb", QByteArray("\x00", 1) + QByteArray::fromStdString(handGlb));
    // Patches over the generated hand's and body's JSON (the body file itself is too large
    // for a seed; the body is posed with stretching), and numbers written into the hand's.
    put("new_tavelin", "skinned_glb_fuzzer", "hand_patch", QByteArray("\x01\x40\x00\x00\x00", 5) + "\"count\":1");
    put("new_tavelin", "skinned_glb_fuzzer", "body_patch", QByteArray("\xc1\x60\x00\x00\x00", 5) + "\"count\":2");
    put("new_tavelin", "skinned_glb_fuzzer", "hand_numbers",
        QByteArray("\x02\x05\x00\x03\x00\x00\x00\x11\x00\xff\xff\xff\xff", 13));
    // The hand as exporters write it: node matrices, helper bones, a metre mesh under a
    // centimetre skeleton; whole, and with numbers written into it (selector bit 0x40).
    hand.matrixNodes = true;
    hand.meshThroughRootScale = true;
    hand.helperBones = 3;
    hand.helperSkinsVertex = true;
    const std::string exportedGlb = tav::fixture::glbBytes(tav::fixture::makeHandGltf(hand));
    put("new_tavelin", "skinned_glb_fuzzer", "exported_hand_glb",
        QByteArray("\x00", 1) + QByteArray::fromStdString(exportedGlb));
    put("new_tavelin", "skinned_glb_fuzzer", "exported_hand_numbers",
        QByteArray("\x41\x05\x00\x03\x00\x00\x00\x11\x00\xff\xff\xff\xff", 13));
}

void librarySeeds()
{
    std::string calibText;
    for (const std::string& line : glove_stream::calibLines(glove_stream::idealCalib())) {
        calibText += line + "\n";
    }
    put("tavelin_rirovoz_runtime", "runtime_calib_text_fuzz", "ideal_calib", QByteArray::fromStdString(calibText));
    put("tavelin_rirovoz_runtime", "runtime_packet_stream_fuzz", "mixed_stream",
        bytesOf(glove_stream::makeMixedStream(12, 7).bytes));
    put("tavelin_rirovoz_runtime", "runtime_scaler_json_fuzz", "embedded_left",
        QByteArray::fromStdString(std::string(tavelin_magsensor::embeddedScalerDocument(true))));
    put("tavelin_rirovoz_runtime", "runtime_tx_tilt_fuzz", "identity", "1,0,0\n0,1,0\n0,0,1\n");
    put("tavelin_rirovoz_runtime", "runtime_tx_tilt_fuzz", "tilted",
        "0.999848,0,-0.017452\n0,1,0\n0.017452,0,0.999848\n");

    const QString seedToml = root + QStringLiteral("/shared/hand_seed_left.toml");
    {
        QTemporaryDir profiles;
        const QString profile = profiles.filePath(QStringLiteral("left.tvp"));
        if (tv_ik_write_profile(QFile::encodeName(profile).constData(), readFile(seedToml).constData()) != 0) {
            stop(QStringLiteral("ikengine_documents_fuzz/profile: the hand IK library refuses %1 as a profile")
                     .arg(seedToml));
        }
        put("ikengine", "ikengine_documents_fuzz", "profile", QByteArray("\x00", 1) + readFile(profile));
    }
    put("ikengine", "ikengine_documents_fuzz", "profile_text", QByteArray("\x02", 1) + readFile(seedToml));
    const QByteArray handUrdf = readFile(root + QStringLiteral("/shared/tavelin.urdf"));
    put("ikengine", "ikengine_urdf_fuzz", "tavelin.urdf", handUrdf);
    // A malformed number leads the fuzzer into the parser's error messages.
    put("ikengine", "ikengine_urdf_fuzz", "malformed_number.urdf",
        edited(handUrdf, "xyz=\"0.02475 -0.0125 0.0125\"", "xyz=\"0.02475 -0.0125x 0.0125\"",
               "ikengine_urdf_fuzz/malformed_number.urdf"));
    put("calibengine", "calibengine_documents_fuzz", "hand_seed_left.toml", readFile(seedToml));
    put("calibengine", "calibengine_documents_fuzz", "calib_ik_config.toml",
        readFile(root + QStringLiteral("/calibengine/frontend/calib_ik_config_default.toml")));
    put("calibengine", "calibengine_axis_map_fuzz", "axmap.json", readFile(root + QStringLiteral("/shared/axmap.json")));
    put("kinematics", "toml_guard_fuzz", "hand_seed_left.toml", readFile(seedToml));
    {
        // Each way TOML nests, a few levels short of the nesting guard's bound, and brackets in
        // strings and comments: a few mutations carry it past the bound.
        QByteArray nesting;
        QByteArray path = "a";
        for (int parts = 1; parts <= 45; ++parts, path += ".a") {
            nesting += "[[" + path + "]]\n";
        }
        nesting += "x = [{y.z = [[1], {w = '''[{'''}]}, \"]]\"]  # [[\n\"k.[\".'l' = \"\"\"\n[m]\n\"\"\"\n";
        put("kinematics", "toml_guard_fuzz", "nesting", nesting);
    }
}

// A user's hand profile: the document with a heading trim, as a plain file and in the signed
// container the product writes; and the document alone, for the target to wrap.
void profileSeeds()
{
    const QString seedToml = root + QStringLiteral("/shared/hand_seed_left.toml");
    QString toml = QString::fromUtf8(readFile(seedToml));
    QString error;
    if (!tav::setHeadingTrimDegInToml(&toml, 2.5, &error)) {
        stop(QStringLiteral("hand_profile_fuzzer/document: no heading trim can be set in %1: %2").arg(seedToml, error));
    }
    put("new_tavelin", "hand_profile_fuzzer", "document", QByteArray("\x00", 1) + toml.toUtf8());
    put("new_tavelin", "hand_profile_fuzzer", "document_to_wrap", QByteArray("\x01", 1) + toml.toUtf8());
    QTemporaryDir profiles;
    const QString profile = profiles.filePath(QStringLiteral("hand_profile_left.bin"));
    if (!tav::writeHandProfile(profile, toml, &error)) {
        stop(QStringLiteral("hand_profile_fuzzer/signed_profile: %1").arg(error));
    }
    put("new_tavelin", "hand_profile_fuzzer", "signed_profile", QByteArray("\x00", 1) + readFile(profile));
    // Hand edits that TOML allows: a byte order mark, a header named in a comment and indented, a
    // key inside a multi-line string, quoted keys, an array over several lines, and a finger
    // written inline after wide characters on its line.
    const char* const name = "hand_profile_fuzzer/hand_edited";
    QByteArray hand = "\xEF\xBB\xBF" + toml.toUtf8();
    hand = edited(hand, "[base_calibration]\n",
                  "# [base_calibration] holds the base pose\n  [base_calibration]\nnote = \"\"\"\nheading_trim_deg = 9\n\"\"\"\n",
                  name);
    hand = edited(hand, "heading_trim_deg = 2.500", "\"heading_trim_deg\" = 2.500", name);
    hand = edited(hand, "pos_xyz = [0.00407, 0.03102, 0.07000]", "pos_xyz = [\n  0.00407,\n  0.03102,\n  0.07000,\n]", name);
    hand = edited(hand, "[bone_lengths.thumb]\n", "[bone_lengths.thumb]\n# same keys as [bone_lengths.index]\n", name);
    hand = edited(hand, "[bone_lengths.index]\nmcp_to_pip = 39.622\npip_to_dip = 26.415\ndip_to_tip = 22.012\n",
                  "[bone_lengths]\nindex = { \"\xE5\xA4\x87\xE6\xB3\xA8\xF0\x9F\x98\x80\" = 1, 'mcp_to_pip' = 39.622, "
                  "pip_to_dip = 26.415, dip_to_tip = 22.012 }\n",
                  name);
    put("new_tavelin", "hand_profile_fuzzer", "hand_edited", QByteArray("\x00", 1) + hand);
}

// Runs of calls on the tracker arm IK library, one operation byte (its value modulo 10) and its
// operands each: 0 a payload 1 + n ms later; 2 entry, number, table value; 3 entry's quaternion
// scaled by a table value; 4 entry moved by a table value; 5 full- or half-body; 6 side, joint,
// number, table value of a hand frame; 7 side, sensor, four quaternion and a status int16 of a
// glove; 8 a gap of four bytes' ms; 9 reset. Table values: 5 the largest float, 9 the smallest
// denormal, 12 1e30, 18 3e38, 20 NaN.
void trackerSeeds()
{
    const auto bytes = [](std::initializer_list<int> values) {
        QByteArray out;
        for (const int v : values) {
            out.append(char(v));
        }
        return out;
    };
    const QByteArray frames = bytes({0, 10}).repeated(8);
    put("libtrackmocap", "trackmocap_tracker_pose_fuzz", "standing", frames.repeated(4));
    // The chest's quaternion far from unit length, a wrist tracker at the largest float, a
    // tracker's quaternion denormal, a NaN and a far joint in the hands.
    put("libtrackmocap", "trackmocap_tracker_pose_fuzz", "extremes",
        frames + bytes({3, 9, 12}) + frames + bytes({2, 25, 0, 5}) + frames + bytes({3, 28, 9}) + frames +
            bytes({6, 0, 3, 0, 20}) + frames + bytes({6, 1, 5, 0, 18, 6, 1, 16, 0, 19}) + frames);
    // Half-body with a glove holding, a long gap, a reset and the wrist choice again.
    put("libtrackmocap", "trackmocap_tracker_pose_fuzz", "half_body_glove_gap_reset",
        bytes({5, 0}) + frames + bytes({7, 0, 15, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0x4c, 0x04}) + frames +
            bytes({8, 0x40, 0x42, 0x0f, 0}) + frames + bytes({9}) + frames.repeated(2));
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_fuzz_seeds <source root>\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    try {
        gloveSeeds();
        applicationSeeds();
        sensorShellSeeds();
        librarySeeds();
        profileSeeds();
        trackerSeeds();
    } catch (const SeedStop& stopped) {
        std::fprintf(stderr, "write_fuzz_seeds: %s\n", qPrintable(stopped.line));
        return 1;
    }
    return 0;
}
