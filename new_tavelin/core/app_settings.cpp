/*
 * Fills the application state from the stored settings and brings old entries up to date on the
 * way. Each value is checked as it is read, so a missing or unknown entry ends as a usable
 * default. Migrated values are written back during the load, which means that loading can change
 * the store.
 */
#include "core/app_settings.h"

#include "core/app_paths.h"

#include <QSettings>

#include <algorithm>

namespace tav {
namespace {

constexpr int kDefaultHandMode = 1;
constexpr int kTwoGloveHandMode = 2;
constexpr int kHandStyleRevision = 1;

bool isNamedFilterLevel(const QString& level)
{
    return level == QLatin1String("weak") || level == QLatin1String("medium") || level == QLatin1String("strong") ||
           level == QLatin1String("very_strong");
}

// Loading keeps "none" too; anything else reads as "medium".
QString loadedFilterLevel(const QSettings& settings, const char* key)
{
    const QString level = settings.value(key, QStringLiteral("medium")).toString();
    return isNamedFilterLevel(level) || level == QLatin1String("none") ? level : QStringLiteral("medium");
}

// A stored value that is not a number reads as the default.
int intValue(const QSettings& settings, const char* key, int fallback)
{
    bool ok = false;
    // Text such as "abc" clears ok and gives the fallback, where toInt alone would give 0.
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok ? value : fallback;
}

}  // namespace

QString displayFilterLevelOrNone(const QString& level)
{
    return isNamedFilterLevel(level) ? level : QStringLiteral("none");
}

void loadStateSettings(AppState* state)
{
    using namespace settings_key;
    QSettings settings;
    state->leftPort = settings.value(kLeftPort).toString().trimmed();
    state->rightPort = settings.value(kRightPort).toString().trimmed();

    // The newer key wins whenever it is present, clamped to 0 or 1. Otherwise an old hand mode of
    // 2 becomes topology 1 and any other value 0, and the result is stored so this branch runs
    // only once.
    if (settings.contains(kHandTopology)) {
        state->handTopology = std::clamp(intValue(settings, kHandTopology, 0), 0, 1);
    } else {
        state->handTopology = intValue(settings, kHandMode, kDefaultHandMode) == kTwoGloveHandMode ? 1 : 0;
        settings.setValue(kHandTopology, state->handTopology);
    }

    // Detection is reset on each load, not restored.
    state->detectedHand = 1;
    state->handDetected = false;

    // With one glove the left port is the one used, so a port stored only on the right is copied
    // over; the right entry stays.
    if (state->handTopology == 0 && state->leftPort.isEmpty() && !state->rightPort.isEmpty()) {
        state->leftPort = state->rightPort;
        settings.setValue(kLeftPort, state->leftPort);
    }

    state->baudRate = intValue(settings, kBaudRate, AppState{}.baudRate);

    state->viewPage = settings.value(kViewPage).toString() == QLatin1String("raw") ? QStringLiteral("raw")
                                                                                   : QStringLiteral("glb");
    state->rawStyle = settings.value(kRawStyle).toString() == QLatin1String("trackball") ? QStringLiteral("trackball")
                                                                                         : QStringLiteral("sensor");

    QString style = settings.value(kHandStyle, QStringLiteral("mesh")).toString();
    // Retired style names are mapped before normalizing, which would otherwise turn them into
    // "debug".
    if (style == QLatin1String("metal") || style == QLatin1String("mech")) {
        style = QStringLiteral("mesh");
    }
    style = normalizeHandStyle(style);
    // Below revision 1 a "debug" style, including one that came from an unknown name, is replaced
    // by "mesh". The revision is stored even when nothing changed, so a "debug" chosen later
    // survives the next load.
    if (intValue(settings, kHandStyleRev, 0) < kHandStyleRevision) {
        if (style == QLatin1String("debug")) {
            style = QStringLiteral("mesh");
            settings.setValue(kHandStyle, style);
        }
        settings.setValue(kHandStyleRev, kHandStyleRevision);
    }
    state->handStyle = style;

    state->light = settings.value(kLight).toString() == QLatin1String("flat") ? QStringLiteral("flat")
                                                                              : QStringLiteral("lit");
    state->enableZupt = settings.value(kEnableZupt, true).toBool();
    state->enablePureMag = settings.value(kEnablePureMag, false).toBool();
    state->handBackOrientation = false;

    for (const char* key : kObsoleteAttitudeKeys) {
        settings.remove(key);
    }

    state->forearmFilterLevel = loadedFilterLevel(settings, kForearmFilter);
    state->bodyFilterLevel = loadedFilterLevel(settings, kBodyFilter);
}

}  // namespace tav
