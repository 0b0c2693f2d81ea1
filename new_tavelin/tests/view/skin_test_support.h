/*
 * Provides a fixture that saves a tinygltf model as a fresh .glb file and reads it back, so tests
 * exercise the loader's file reading too.
 */
#pragma once

#include "skinned_glb_fixture.h"
#include "view/skinned_glb_loader.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tav::testing {

// Writes generated models into a per-test folder and loads them back.
class SkinFileTest : public ::testing::Test {
protected:
    QString write(const tinygltf::Model& gltf)
    {
        const QString path = dir_.filePath(QStringLiteral("model%1.glb").arg(++files_));
        EXPECT_TRUE(fixture::writeGlb(gltf, path.toStdString()));
        return path;
    }

    SkinnedModel load(const tinygltf::Model& gltf, SkinLoadMode mode = SkinLoadMode::Hand)
    {
        SkinnedModel model;
        // The returned flag is dropped because tests read loaded and error from the model.
        loadSkinnedGlb(write(gltf), mode, model);
        return model;
    }

    QTemporaryDir dir_;
    int files_ = 0;
};

}  // namespace tav::testing
