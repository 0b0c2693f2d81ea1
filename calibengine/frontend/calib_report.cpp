/*
 * Writes the calibration report in two steps, so that a failed write does not touch a report
 * already at the path. stage_report_json formats the figures into a fixed buffer and writes them
 * to the temporary name; afterwards the caller either commits, which moves that file over the real
 * path, or discards it. The three functions build the temporary name from the same suffix, so they
 * must be given the same path.
 */
#include "frontend/calib_report.h"

#include "frontend/failure.h"
#include "frontend/file_replace.h"

#include <clocale>
#include <cstdio>
#include <locale.h>
#include <unistd.h>

namespace calibengine {
namespace {

constexpr std::size_t kReportBufferBytes = 1024;
constexpr const char* kTempSuffix = ".tmp";

} // namespace

bool stage_report_json(const std::string& hand, const ReportFigures& report, const std::string& path,
                       std::string* err)
{
    // A point as the decimal separator whatever locale the calling program chose.
    const locale_t cLocale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    // uselocale changes the calling thread alone, unlike setlocale. If newlocale failed,
    // formatting goes on in the current locale.
    const locale_t previous = cLocale != static_cast<locale_t>(nullptr) ? ::uselocale(cLocale) : nullptr;
    char buffer[kReportBufferBytes];
    const int length = std::snprintf(
        buffer, sizeof(buffer),
        "{\n  \"hand\": \"%s\",\n  \"stage3\": {\"rounds\": %d, \"pos_rmse_m\": %.9g, \"ori_rmse_rad\": %.9g},\n"
        "  \"stage4\": {\"rounds\": %d, \"pos_rmse_m\": %.9g, \"ori_rmse_rad\": %.9g, \"thumb_s\": %.9g, "
        "\"thumb_ratio_pp\": %.9g}\n}\n",
        hand.c_str(), static_cast<int>(report.stage3_rounds), report.stage3_pos_rmse_m,
        report.stage3_ori_rmse_rad, static_cast<int>(report.stage4_rounds), report.stage4_pos_rmse_m,
        report.stage4_ori_rmse_rad, report.thumb_s, report.thumb_ratio_pp);
    // The thread has to leave the locale before it is freed.
    if (previous != nullptr) {
        ::uselocale(previous);
        ::freelocale(cLocale);
    }
    // snprintf returns the length the full text needed, without its terminator, so 1023 is the
    // longest that fits and 1024 means it was cut.
    if (length < 1 || length > static_cast<int>(kReportBufferBytes) - 1) {
        return fail(err, "report json format overflow");
    }
    switch (write_file_synced(path + kTempSuffix, std::string(buffer, static_cast<std::size_t>(length)))) {
    case TempWrite::kOk:
        return true;
    case TempWrite::kOpenFailed:
        return fail(err, "cannot open report tmp");
    case TempWrite::kWriteFailed:
        break;
    }
    return fail(err, "report write failed");
}

bool commit_report_json(const std::string& path, std::string* err)
{
    if (!replace_file(path, path + kTempSuffix)) {
        return fail(err, "report rename failed");
    }
    return true;
}

void discard_staged_report_json(const std::string& path)
{
    ::unlink((path + kTempSuffix).c_str());
}

} // namespace calibengine
