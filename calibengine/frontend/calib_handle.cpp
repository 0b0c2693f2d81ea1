/*
 * Turns the English failure texts of the calibration code into Chinese user texts and keeps the
 * latest one in the handle's last_error. A failed take or stage goes through fail_with, which
 * looks the text up in a substring table; a fault in a hand document goes through fail_document,
 * which builds a text around the field name found in the English. Both return the code they were
 * given, so a caller can return their result directly. last_error is a bare pointer, so a text
 * stored there has to outlive its readers: a static string or a node of document_texts.
 */
#include "frontend/calib_handle.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>

namespace calibengine {
namespace {

struct UserTextRow {
    std::initializer_list<const char*> substrings;
    const char* userText;
};

// Tried in order; the first row with a hit decides (so an axis-map text that also says
// "cannot open" is a configuration failure). Trailing blanks are part of the substrings.
const UserTextRow kUserTextRows[] = {
    {{"cancelled"}, "已取消。"},
    {{"variance above"}, "手晃动太大，没采到稳定数据，请保持姿势后重录。"},
    {{"no window of required duration"}, "录制太短或一直在动，没采到稳定数据，请重来。"},
    {{"static window"}, "没采到稳定数据，请保持姿势后重录。"},
    {{"omega thresh", "pose-axis", "frames above omega"}, "反复握拳动作不够充分，没采到有效数据，请重来。"},
    {{"lack 5x coil", "coil_valid", "imu_valid", "tx_ahrs", "TX AHRS", "AHRS", "imu_acc", "imu_gyro", "zero gravity",
      "ADC", "gyro_bias", "empty gyro"},
     "手套信号不完整（线圈或姿态丢失），请检查佩戴后重录。"},
    {{"required before", "nothing to finalize", "finalize needs"}, "请按顺序做完前面的动作再继续。"},
    {{"report "}, "结果文件写失败，请检查磁盘后重试。"},
    {{"calib_ik_config", "axmap", "URDF", "urdf", "null out", "null model", "null state", "null session"},
     "标定配置异常，请检查安装后重试。"},
    {{"cannot open", "read failed", "seek failed", "zip ", "npy", "schema", "key "}, "录制文件读失败，请重录这一段。"},
    {{"orientation pinch needs base takes"},
     "对指姿态参考缺少基础录制，请先完成基础标定，或保留同目录的开掌、握拳、重复握拳和拇指录制后重试。"},
};

// Document faults: the field's dotted name follows the first two texts.
constexpr const char* kGivenDocumentUserText = "输入的手部标定档案有误，字段：";
constexpr const char* kResultDocumentUserText = "标定结果超出手的合理范围，未写出，字段：";
constexpr const char* kUnreadableDocumentUserText = "输入的手部标定档案无法读取，请检查档案格式。";
constexpr const char* kResultFallbackUserText = "标定结果超出手的合理范围，未写出。";
// Bounds how many field texts one handle keeps.
constexpr std::size_t kMaxDocumentTexts = 64;
constexpr const char* kDocumentTables[] = {"base_calibration", "bone_lengths", "coil_geometry", "pad_geometry",
                                           "coil_offsets",     "coil_tx_bias", "palm_mcp",      "orientation_pinch"};

// The dotted field a document reader's text names ("bone_lengths.ring.dip_to_tip"), or empty.
std::string named_field(const std::string& english)
{
    // npos is the largest size_t, so std::min keeps it just while no table name has been found.
    // The earliest hit in the text wins, not the first table in the list.
    std::size_t first = std::string::npos;
    for (const char* table : kDocumentTables) {
        first = std::min(first, english.find(table));
    }
    if (first == std::string::npos) {
        return {};
    }
    std::size_t end = first;
    // Extends over letters, digits, '_' and '.', so "bone_lengths.ring.dip_to_tip: missing" gives
    // "bone_lengths.ring.dip_to_tip". The cast is needed because isalnum is undefined for negative
    // char values, which UTF-8 bytes can be.
    while (end < english.size() && (std::isalnum(static_cast<unsigned char>(english[end])) != 0 ||
                                    english[end] == '_' || english[end] == '.')) {
        ++end;
    }
    return english.substr(first, end - first);
}

constexpr const char* kEmptyTextUserText = "标定失败，请重录这一段再试。";
constexpr const char* kUnmatchedUserText = "这次没算出来，请重录这一段再试。";

} // namespace

const char* user_error_text(const std::string& english)
{
    if (english.empty()) {
        return kEmptyTextUserText;
    }
    // Row order matters to callers' wording: "missing key 'imu_valid'" hits the glove-signal row
    // before "key " can make it an unreadable recording.
    for (const UserTextRow& row : kUserTextRows) {
        for (const char* substring : row.substrings) {
            if (english.find(substring) != std::string::npos) {
                return row.userText;
            }
        }
    }
    return kUnmatchedUserText;
}

void set_error_text(CalibengineHandle* handle, const char* text)
{
    if (handle != nullptr) {
        const std::lock_guard<std::mutex> lock(handle->mutex);
        handle->last_error.store(text);
    }
}

void clear_error(CalibengineHandle* handle) { set_error_text(handle, ""); }

int fail_with(CalibengineHandle* handle, int code, const std::string& english)
{
    set_error_text(handle, user_error_text(english));
    return code;
}

int fail_document(CalibengineHandle* handle, int code, Document document, const std::string& english)
{
    const bool given = document == Document::kGiven;
    const char* fallback = given ? kUnreadableDocumentUserText : kResultFallbackUserText;
    const std::string field = named_field(english);
    // Handled before the lock below is taken, because set_error_text locks the same non-recursive
    // mutex.
    if (handle == nullptr || field.empty()) {
        set_error_text(handle, fallback);
        return code;
    }
    const std::string text = (given ? kGivenDocumentUserText : kResultDocumentUserText) + field;
    const std::lock_guard<std::mutex> lock(handle->mutex);
    auto stored = handle->document_texts.find(text);
    // With 64 texts stored, a new field gets the fallback, while a field seen before is still
    // found and named.
    if (stored == handle->document_texts.end() && handle->document_texts.size() < kMaxDocumentTexts) {
        stored = handle->document_texts.insert(text).first;
    }
    // Inserting into a std::set moves no existing node, so this pointer stays valid as later texts
    // are added.
    handle->last_error.store(stored != handle->document_texts.end() ? stored->c_str() : fallback);
    return code;
}

int check_cancelled(CalibengineHandle* handle)
{
    if (handle == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    if (!handle->cancel_requested.load()) {
        return CALIBENGINE_OK;
    }
    // The flag is left set, so a later check on the same handle reports the cancel again until the
    // flag is cleared.
    return fail_with(handle, CALIBENGINE_ERR_CANCELLED, "cancelled");
}

} // namespace calibengine
