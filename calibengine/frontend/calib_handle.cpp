#include "frontend/calib_handle.h"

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

constexpr const char* kEmptyTextUserText = "标定失败，请重录这一段再试。";
constexpr const char* kUnmatchedUserText = "这次没算出来，请重录这一段再试。";

} // namespace

const char* user_error_text(const std::string& english)
{
    if (english.empty()) {
        return kEmptyTextUserText;
    }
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

int check_cancelled(CalibengineHandle* handle)
{
    if (handle == nullptr) {
        return CALIBENGINE_ERR_NULL;
    }
    if (!handle->cancel_requested.load()) {
        return CALIBENGINE_OK;
    }
    return fail_with(handle, CALIBENGINE_ERR_CANCELLED, "cancelled");
}

} // namespace calibengine
