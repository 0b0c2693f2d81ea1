#pragma once

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace tav {

// Pictures go beside the other test artefacts, to be looked at.
inline void saveArtefact(const QImage& image, const QString& fileName)
{
    const QString dir = QStringLiteral(TAV_TEST_ARTEFACTS_DIR);
    QDir().mkpath(dir);
    EXPECT_TRUE(image.save(dir + QLatin1Char('/') + fileName)) << fileName.toStdString();
}

// Screenshots of single widgets: the layout settles first, as it would on screen.
inline void saveArtefact(QWidget* widget, const QString& fileName)
{
    QTest::qWait(30);
    saveArtefact(widget->grab().toImage(), fileName);
}

}  // namespace tav
