#pragma once

// The calibration report: five lines of JSON with the hand and the closing figures of the
// four-finger and thumb stages, written beside the result document through "<path>.tmp".

#include <cstdint>
#include <string>

namespace calibengine {

// The closing figures of the four-finger (stage 3) and thumb (stage 4) solves.
struct ReportFigures {
    std::int32_t stage3_rounds = 0;
    double stage3_pos_rmse_m = 0.0;
    double stage3_ori_rmse_rad = 0.0;
    std::int32_t stage4_rounds = 0;
    double stage4_pos_rmse_m = 0.0;
    double stage4_ori_rmse_rad = 0.0;
    double thumb_s = 1.0;
    double thumb_ratio_pp = 1.4;
};

// Formats the report and writes it, synced, to `path` + ".tmp". Fails with "report json format
// overflow", "cannot open report tmp" or "report write failed"; a failure leaves no .tmp.
bool stage_report_json(const std::string& hand, const ReportFigures& figures, const std::string& path,
                       std::string* err);
// Moves the staged report over `path`; "report rename failed" when the path is not valid UTF-8
// or the rename fails, and the .tmp is removed.
bool commit_report_json(const std::string& path, std::string* err);
// Removes the staged report of `path`, for when its document could not be moved.
void discard_staged_report_json(const std::string& path);

} // namespace calibengine
