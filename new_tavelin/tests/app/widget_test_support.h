#pragma once

#include <QDir>
#include <QString>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tav {

// Screenshots of single widgets go beside the other test artefacts, to be looked at; the
// layout settles first, as it would on screen.
inline void saveArtefact(QWidget* widget, const QString& fileName)
{
    QTest::qWait(30);
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(widget->grab().save(dir + QLatin1Char('/') + fileName)) << fileName.toStdString();
}

}  // namespace tav
