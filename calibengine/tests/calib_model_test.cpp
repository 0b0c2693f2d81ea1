/*
 * Tests how the hand model used for calibration is built from a URDF and a set of calibration
 * parameters, and how its geometry is updated afterwards. A cached URDF template supplies joint
 * directions and limits; the parameters supply knuckle positions, bone lengths and coil offsets;
 * and the layout records where each finger's joints and frames sit in the result. Most tests start
 * from the embedded seed and URDF, while the failure cases write edited copies to temporary files.
 * Since templates are cached by path, a test that needs different content has to use a different
 * file name. Jacobians and placement queries are checked on the finished model.
 */
#include "stages/calib_model.h"

#include "frontend/embedded_documents.h"
#include "kinematics/algorithms.h"
#include "rotation_conversions.h"
#include "support/npz_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

namespace tv_calib {
namespace {

// Throws on failure because GoogleTest's ASSERT macros work only in functions that return void.
SeedCalib embeddedSeed()
{
    SeedCalib seed;
    std::string err;
    if (!load_seed_toml_string(std::string(calibengine::embedded::seed_toml_right()), &seed, &err)) {
        throw std::runtime_error(err);
    }
    return seed;
}

// The bone lengths need both halves: the seed gives the totals, and init_defaults gives the scales
// and ratios that divide them.
StagedCalibParams defaultParams()
{
    StagedCalibParams params;
    params.seed = embeddedSeed();
    params.init_defaults();
    return params;
}

std::string tempPath(const std::string& stem)
{
    return calibengine::test::temp_path("calib_model_" + stem + ".urdf");
}

// The temporary stream closes at the end of its statement, so the file is complete before the path
// is returned. Writing to an existing stem replaces its content, which the cache test uses to
// repair a broken file.
std::string writeUrdf(const std::string& stem, std::string text)
{
    const std::string path = tempPath(stem);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string editedUrdf(const std::string& from, const std::string& to)
{
    std::string text(calibengine::embedded::urdf_xml());
    const auto at = text.find(from);
    // A fragment that no longer occurs in the embedded URDF stops the test here, rather than
    // letting it run on an unedited model. Only the first occurrence is replaced.
    if (at == std::string::npos) {
        throw std::runtime_error("test URDF lacks " + from);
    }
    return text.replace(at, from.size(), to);
}

TEST(CalibModel, EmbeddedModelLayout)
{
    Model model;
    CalibIkLayout layout;
    std::string err;
    ASSERT_TRUE(build_calib_model("", defaultParams(), &model, &layout, &err)) << err;
    // Six thumb joints plus five for each of the other four fingers.
    EXPECT_EQ(layout.nq, 26);
    EXPECT_EQ(layout.thumb_q, (std::array<int, 6>{20, 21, 22, 23, 24, 25}));
    // The arrays run index, middle, ring, little, but the model places the little finger's joints
    // at 5 to 9, before the middle's at 10 to 14 and the ring's at 15 to 19. That is why the last
    // entry is 5; joint positions must come from the layout and not be computed from the finger
    // number.
    EXPECT_EQ(layout.abduction_q, (std::array<int, 4>{0, 10, 15, 5}));
    EXPECT_EQ(layout.proximal_q, (std::array<int, 4>{1, 11, 16, 6}));
    EXPECT_EQ(layout.roll_q, (std::array<int, 4>{2, 12, 17, 7}));
    EXPECT_EQ(layout.middle_q, (std::array<int, 4>{3, 13, 18, 8}));
    EXPECT_EQ(layout.distal_q, (std::array<int, 4>{4, 14, 19, 9}));
    // Coil frames are appended after the URDF's own frames in finger order, so finger f has index
    // urdfFrames + f. The unmodified template provides the base count.
    const int urdfFrames = static_cast<int>(urdf_model_template("").frames.size());
    for (int f = 0; f < kFingerCount; ++f) {
        EXPECT_EQ(layout.coil_frame[static_cast<std::size_t>(f)], urdfFrames + f);
        EXPECT_EQ(model.frames[static_cast<std::size_t>(urdfFrames + f)].name,
                  std::string(kCalibFingerNames[static_cast<std::size_t>(f)]) + "_coil_frame");
        EXPECT_TRUE(layout.has_tip_joint_frame[static_cast<std::size_t>(f)]);
        EXPECT_TRUE(layout.has_tip_link_frame[static_cast<std::size_t>(f)]);
        EXPECT_EQ(model.frames[layout.tip_link_frame[static_cast<std::size_t>(f)]].name,
                  std::string(kCalibFingerNames[static_cast<std::size_t>(f)]) + "_tip_link");
        EXPECT_EQ(model.jointNames[layout.middle_joint[static_cast<std::size_t>(f)]],
                  std::string(kCalibFingerNames[static_cast<std::size_t>(f)]) + "_middle_joint");
    }
    EXPECT_EQ(finger_q_indices(layout, "ring"), (std::vector<int>{15, 16, 17, 18, 19}));
    EXPECT_EQ(finger_q_indices(layout, "thumb").size(), 6u);
    EXPECT_EQ(idx_q(model, "little_distal_joint"), 9);
    EXPECT_EQ(neutral_q(model), Eigen::VectorXd::Zero(26));
    EXPECT_EQ(layout.q_lower, model.lowerPositionLimit);
}

TEST(CalibModel, BoneLengthsFromScaleAndRatio)
{
    StagedCalibParams params = defaultParams();
    // The thumb keeps its middle bone of 35.085 and splits the other 70.173 at 1.4 to 1, giving
    // 40.934 and 29.239.
    params.seed.bone_lengths_mm.row(0) << 39.663, 35.085, 30.510;
    FingerTriples bones;
    params.bone_lengths_mm(bones);
    // The index finger's seed total of 88.048 is divided 2.2 : 1.3 : 1, so one part is 88.048 /
    // 4.5 = 19.566 and the others are 43.046 and 25.436.
    EXPECT_NEAR(bones(1, 0), 43.046, 0.5e-3);
    EXPECT_NEAR(bones(1, 1), 25.436, 0.5e-3);
    EXPECT_NEAR(bones(1, 2), 19.566, 0.5e-3);
    EXPECT_NEAR(bones(0, 0), 40.934, 0.5e-3);
    EXPECT_EQ(bones(0, 1), 35.085);
    EXPECT_NEAR(bones(0, 2), 29.239, 0.5e-3);
    for (int f = 1; f < kFingerCount; ++f) {
        // With the default scale of 1 the ratios only redistribute length, so the sum of the
        // seed's row is preserved.
        EXPECT_NEAR(bones.row(f).sum(), params.seed.bone_lengths_mm.row(f).sum(), 1e-9);
    }

    // Each row spoils one input of one finger and names the expected message. The thumb's 1e-13 is
    // above zero yet rejected, so the lower bound is a small threshold and not zero itself.
    const struct Case {
        const char* name;
        int finger;
        void (*spoil)(StagedCalibParams&, int);
        const char* text;
    } kCases[] = {
        {"zero seed total", 2, [](StagedCalibParams& p, int f) { p.seed.bone_lengths_mm.row(f).setZero(); },
         "seed bone total must be positive"},
        {"finger r_mp zero", 3, [](StagedCalibParams& p, int f) { p.finger_ratio(f, 1) = 0.0; },
         "r_pp and r_mp must be positive"},
        {"thumb r_pp zero", 0, [](StagedCalibParams& p, int f) { p.finger_ratio(f, 0) = 1e-13; },
         "thumb r_pp must be positive"},
    };
    for (const Case& c : kCases) {
        StagedCalibParams spoilt = defaultParams();
        c.spoil(spoilt, c.finger);
        // The -1 marks rows that were never written.
        FingerTriples out = FingerTriples::Constant(-1.0);
        try {
            spoilt.bone_lengths_mm(out);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
        for (int f = 0; f < kFingerCount; ++f) {
            // Rows are filled in finger order until the faulty one throws. With finger 2 spoilt,
            // rows 0 and 1 hold lengths while rows 2 to 4 still read -1, so the output is partly
            // updated after an error.
            EXPECT_EQ(out(f, 0) > 0.0, f < c.finger) << c.name << " row " << f;
        }
    }
}

TEST(CalibModel, DefaultsLeaveThumbFlagSeedAndBase)
{
    StagedCalibParams params;
    // Fills the record with values unlike the defaults first, so that what init_defaults resets
    // and what it leaves alone can be told apart.
    params.finger_flags = {true, true, true, true, true};
    params.finger_vectors.setConstant(1.0);
    params.base_pos_m << 1, 2, 3;
    params.init_defaults();
    // The four finger flags are cleared, while the thumb's keeps the true it was given above.
    EXPECT_EQ(params.finger_flags, (std::array<bool, 5>{true, false, false, false, false}));
    EXPECT_EQ(params.finger_scale, FingerValues::Ones());
    EXPECT_EQ(params.finger_ratio(4, 0), 1.9);
    EXPECT_EQ(params.finger_ratio(4, 1), 1.15);
    // The thumb's second ratio is 0 because its middle bone is not derived from a ratio.
    EXPECT_EQ(params.finger_ratio(0, 1), 0.0);
    EXPECT_TRUE(params.finger_vectors.isZero(0));
    EXPECT_EQ(params.base_pos_m, Eigen::Vector3d(1, 2, 3));
}

TEST(CalibModel, CoilFramesAndGeometryReapplication)
{
    StagedCalibParams params = defaultParams();
    // Two sources of coil offset are set so that their sum is tested. For the thumb, 0.001 +
    // 0.0004 gives 0.0014 in x and 0.003 - 0.001 gives 0.002 in z.
    params.seed.coil_offset_pos_m.row(0) << 0.001, -0.002, 0.003;
    params.seed.coil_offset_pos_m.row(2) << -0.0005, 0.0015, 0.0;
    params.finger_vectors.row(0) << 0.0004, 0.0, -0.001;
    params.finger_vectors.row(2) << 0.0, 0.002, 0.0007;
    Model model;
    CalibIkLayout layout;
    std::string err;
    ASSERT_TRUE(build_calib_model(kEmbeddedUrdfName, params, &model, &layout, &err)) << err;
    FingerTriples bones;
    params.bone_lengths_mm(bones);

    // Thumb sideways, other fingers dorsal; both offsets added.
    const SeedCalib& s = params.seed;
    // Seed and bone lengths are in millimetres and the model in metres, hence the factor 1e-3. The
    // distance along the bone is subtracted from the distal length, so it counts back from the
    // fingertip end.
    const Eigen::Vector3d thumb =
        Eigen::Vector3d(s.coil_dorsal_offset_mm[0], 0, bones(0, 2) - s.coil_along_bone_mm[0]) * 1e-3 +
        Eigen::Vector3d(0.0014, -0.002, 0.002);
    const Eigen::Vector3d middle =
        Eigen::Vector3d(0, s.coil_dorsal_offset_mm[2], bones(2, 2) - s.coil_along_bone_mm[2]) * 1e-3 +
        Eigen::Vector3d(-0.0005, 0.0035, 0.0007);
    const auto coil = [&](int f) -> const kin::Frame& {
        return model.frames[static_cast<std::size_t>(layout.coil_frame[static_cast<std::size_t>(f)])];
    };
    EXPECT_TRUE(coil(0).placement.translation.isApprox(thumb, 1e-12));
    EXPECT_TRUE(coil(2).placement.translation.isApprox(middle, 1e-12));
    // The coil moves with the distal joint, and its offset is expressed in that joint's frame.
    EXPECT_EQ(coil(2).parentJoint, layout.distal_joint[2]);
    EXPECT_EQ(model.frames[coil(2).parentFrame].name, "middle_distal_link");

    // Knuckles at the seed's rows, bones along the URDF's directions.
    const Model& templ = urdf_model_template("");
    for (int f = 0; f < kFingerCount; ++f) {
        const auto i = static_cast<std::size_t>(f);
        EXPECT_TRUE(model.jointPlacements[layout.abduction_joint[i]].translation.isApprox(
            s.palm_mcp_m.row(f).transpose(), 1e-15));
        // A joint's placement in its parent encodes the bone before it: the length comes from the
        // parameters, the direction from the template.
        const Eigen::Vector3d mid = model.jointPlacements[layout.middle_joint[i]].translation;
        EXPECT_NEAR(mid.norm(), bones(f, 0) * 1e-3, 1e-12);
        EXPECT_TRUE(mid.normalized().isApprox(templ.jointPlacements[layout.middle_joint[i]].translation.normalized()));
        EXPECT_NEAR(model.frames[layout.tip_link_frame[i]].placement.translation.norm(), bones(f, 2) * 1e-3, 1e-12);
    }

    // Re-applying one row after edits to several restores that row only.
    const Model built = model;
    for (int f : {1, 3, 4}) {
        const auto i = static_cast<std::size_t>(f);
        model.jointPlacements[layout.middle_joint[i]].translation *= 1.3;
        model.jointPlacements[layout.distal_joint[i]].translation *= 0.7;
        model.frames[layout.tip_joint_frame[i]].placement.translation.x() += 0.01;
        model.frames[static_cast<std::size_t>(layout.coil_frame[i])].placement.translation.y() += 0.01;
    }
    // Re-applies finger 3 only. Fingers 1 and 4 must stay damaged, which shows that a
    // single-finger update does not touch its neighbours.
    apply_params_geometry_fi(model, layout, params, 3, templ, false);
    // Compares the four translations damaged above: middle joint, distal joint, tip joint frame
    // and coil frame.
    const auto sameRow = [&](int f) {
        const auto i = static_cast<std::size_t>(f);
        return model.jointPlacements[layout.middle_joint[i]].translation.isApprox(
                   built.jointPlacements[layout.middle_joint[i]].translation, 1e-14) &&
               model.jointPlacements[layout.distal_joint[i]].translation.isApprox(
                   built.jointPlacements[layout.distal_joint[i]].translation, 1e-14) &&
               model.frames[layout.tip_joint_frame[i]].placement.translation.isApprox(
                   built.frames[layout.tip_joint_frame[i]].placement.translation, 1e-14) &&
               model.frames[static_cast<std::size_t>(layout.coil_frame[i])].placement.translation.isApprox(
                   built.frames[static_cast<std::size_t>(layout.coil_frame[i])].placement.translation, 1e-14);
    };
    EXPECT_TRUE(sameRow(3));
    EXPECT_FALSE(sameRow(1));
    EXPECT_FALSE(sameRow(4));
    apply_params_geometry_fi(model, layout, params, 5, templ, true); // outside 0..4: nothing
    EXPECT_FALSE(sameRow(1));

    // A list with "pinky" restores that row; an unknown name throws after the earlier ones.
    apply_params_geometry(model, layout, params, templ, {"pinky"});
    EXPECT_TRUE(sameRow(4));
    try {
        // Names are handled in order, so "index" has already been restored when "toe" throws. A
        // caller that catches the error is left with a partly updated model.
        apply_params_geometry(model, layout, params, templ, {"index", "toe"});
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "unknown finger: toe");
    }
    EXPECT_TRUE(sameRow(1));
}

TEST(CalibModel, FingerNamesAndScaledTranslation)
{
    // Matching is case-sensitive. "pinky" works as a finger name but not as a four-finger name,
    // and four-finger numbers start at the index, one below the general finger number.
    const struct Case {
        const char* name;
        int finger; // -1 throws
        int four; // -1 throws
    } kCases[] = {{"thumb", 0, -1}, {"index", 1, 0}, {"middle", 2, 1}, {"ring", 3, 2},
                  {"little", 4, 3}, {"pinky", 4, -1}, {"Index", -1, -1}, {"", -1, -1}};
    for (const Case& c : kCases) {
        if (c.finger >= 0) {
            EXPECT_EQ(finger_index(c.name), c.finger) << c.name;
            EXPECT_EQ(finger_coil_index(c.name), c.finger) << c.name;
        } else {
            EXPECT_THROW(finger_index(c.name), std::runtime_error) << c.name;
        }
        if (c.four >= 0) {
            EXPECT_EQ(four_finger_index(c.name), c.four) << c.name;
        } else {
            try {
                four_finger_index(c.name);
                ADD_FAILURE() << c.name;
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), std::string("not a four-finger: ") + c.name);
            }
            // The thumb is left out because finger_q_indices supports it, even though
            // four_finger_index refuses it.
            if (std::string(c.name) != "thumb") {
                EXPECT_THROW(finger_q_indices(CalibIkLayout{}, c.name), std::runtime_error) << c.name;
            }
        }
    }
    // A zero vector has no direction to keep, so the length is laid along +z.
    EXPECT_EQ(scaled_translation(Eigen::Vector3d::Zero(), 0.02), Eigen::Vector3d(0, 0, 0.02));
    // The input has length 5, so scaling to 10 doubles each component and keeps the direction.
    EXPECT_TRUE(scaled_translation(Eigen::Vector3d(3, 0, 4), 10).isApprox(Eigen::Vector3d(6, 0, 8)));
    // The z part is 20 - 13 = 7. The sideways offset of 7 goes along y for a finger and along x
    // for the thumb.
    EXPECT_EQ(coil_local(1, 13, 7, 20), Eigen::Vector3d(0, 7, 7));
    EXPECT_EQ(coil_local(0, 13, 7, 20), Eigen::Vector3d(7, 0, 7));
}

TEST(CalibModel, RotationToQuaternionIsTheHandIkFormula)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> angle(-3.1, 3.1);
    for (int k = 0; k < 50; ++k) {
        // The factors turn radians into degrees: about 177.6 at most for the first and third
        // angles, and about 86.8 for the second, which keeps it short of 90.
        const Eigen::Matrix3d R = rpy_deg_to_R(angle(rng) * 57.3, angle(rng) * 28, angle(rng) * 57.3);
        // Exact equality is intended: the calibration and the hand solver must produce the same
        // components and the same sign, not merely an equivalent rotation.
        EXPECT_EQ(R_to_quat_wxyz(R), tv_ik::R_to_quat_wxyz(R));
    }
    // The zero matrix is not a rotation, but both versions must still agree on what they return
    // for it.
    EXPECT_EQ(R_to_quat_wxyz(Eigen::Matrix3d::Zero()), tv_ik::R_to_quat_wxyz(Eigen::Matrix3d::Zero()));
}

TEST(CalibModel, TemplateCache)
{
    // Addresses are compared because the function returns a reference into the cache; the empty
    // name and the embedded name must reach the same entry.
    EXPECT_EQ(&urdf_model_template(""), &urdf_model_template(kEmbeddedUrdfName));

    // Eight threads asking for a new file at once all get the one entry.
    const std::string path = writeUrdf("shared", std::string(calibengine::embedded::urdf_xml()));
    std::vector<const Model*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        // Each thread writes only its own slot of a vector that was sized beforehand, so the
        // results need no lock, and join makes them visible to the main thread.
        threads.emplace_back([&, t] { seen[t] = &urdf_model_template(path); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const Model* m : seen) {
        EXPECT_EQ(m, seen[0]);
    }
    EXPECT_NE(seen[0], &urdf_model_template(""));
    EXPECT_EQ(seen[0]->frames.size(), urdf_model_template("").frames.size());

    // A broken file throws and caches nothing: once repaired, the same path parses.
    const std::string broken = writeUrdf("broken", "<robot name=\"x\"><link name=");
    EXPECT_ANY_THROW(urdf_model_template(broken));
    // Writes valid content to the path that just failed. A remembered failure would make the next
    // lookup throw or return an incomplete model.
    writeUrdf("broken", std::string(calibengine::embedded::urdf_xml()));
    EXPECT_EQ(urdf_model_template(broken).nq, 26);
    EXPECT_ANY_THROW(urdf_model_template(tempPath("missing")));
    // The embedded template must remain usable after the failed lookups.
    EXPECT_EQ(urdf_model_template("").nq, 26);
    std::remove(path.c_str());
    std::remove(broken.c_str());
}

TEST(CalibModel, UnusualUrdfs)
{
    // Each case makes one textual change to the embedded URDF. The first two must fail with the
    // given message; the last two must still build.
    const struct Case {
        const char* name;
        std::string from, to;
        const char* error; // nullptr: builds
    } kCases[] = {
        {"continuous joint", R"(<joint name="ring_roll_joint" type="revolute">)",
         R"(<joint name="ring_roll_joint" type="continuous">)", "hand URDF nq!=nv; calib IK assumes all-revolute"},
        {"missing distal joint", R"(<joint name="middle_distal_joint" type="revolute">)",
         R"(<joint name="middle_distal_jnt" type="revolute">)", "hand URDF has no joint middle_distal_joint"},
        {"no tip frames", R"(<joint name="ring_tip_joint" type="fixed">
    <parent link="ring_distal_link"/>
    <child link="ring_tip_link"/>)",
         R"(<joint name="ring_tpj" type="fixed">
    <parent link="ring_distal_link"/>
    <child link="ring_tpl"/>)",
         nullptr},
        {"equal limits", R"(<limit lower="-1.5707963267948966" upper="1.5707963267948966")",
         R"(<limit lower="0.25" upper="0.25")", nullptr},
    };
    for (const Case& c : kCases) {
        std::string text = editedUrdf(c.from, c.to);
        // This case needs a second edit, because the renamed joint refers to a child link that
        // must be declared under the same new name.
        if (std::string(c.name) == "no tip frames") {
            const auto at = text.find(R"(<link name="ring_tip_link"/>)");
            text.replace(at, std::string(R"(<link name="ring_tip_link"/>)").size(), R"(<link name="ring_tpl"/>)");
        }
        // The case number keeps the paths distinct. With a shared path the template cache would
        // hand back the model of an earlier case.
        const std::string path = writeUrdf(std::string("case_") + std::to_string(&c - kCases), text);
        Model model;
        CalibIkLayout layout;
        std::string err;
        const bool ok = build_calib_model(path, defaultParams(), &model, &layout, &err);
        std::remove(path.c_str());
        if (c.error != nullptr) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_EQ(err, c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(ok) << c.name << ": " << err;
        if (std::string(c.name) == "no tip frames") {
            // Tip frames are optional. When they are missing the flags are false and the stored
            // index is 0, which is also a valid frame number, so the flag has to be checked before
            // the index is used.
            EXPECT_FALSE(layout.has_tip_joint_frame[3]);
            EXPECT_FALSE(layout.has_tip_link_frame[3]);
            EXPECT_EQ(layout.tip_link_frame[3], 0u);
            EXPECT_TRUE(layout.has_tip_link_frame[2]);
        } else {
            // The first joint with the edited limits is the thumb's roll (q 22).
            EXPECT_EQ(model.lowerPositionLimit[22], 0.25);
            EXPECT_EQ(layout.q_lower[22], -3.14159265358979323846);
            EXPECT_EQ(layout.q_upper[22], 3.14159265358979323846);
        }
    }
    // With a null error pointer the failure is still reported through the return value.
    EXPECT_FALSE(build_calib_model("", defaultParams(), nullptr, nullptr, nullptr));
    std::string err;
    Model model;
    EXPECT_FALSE(build_calib_model("", defaultParams(), &model, nullptr, &err));
    EXPECT_EQ(err, "null model/layout");
    StagedCalibParams spoilt = defaultParams();
    spoilt.finger_ratio(2, 0) = 0.0;
    CalibIkLayout layout;
    // Parameters that cannot give bone lengths raise an exception instead of returning false with
    // a message, so callers have to be ready for both.
    EXPECT_THROW(build_calib_model("", spoilt, &model, &layout, &err), std::runtime_error);
}

TEST(CalibModel, CoilJacobiansMatchCentralDifferences)
{
    Model model;
    CalibIkLayout layout;
    std::string err;
    ASSERT_TRUE(build_calib_model("", defaultParams(), &model, &layout, &err)) << err;
    Data data(model);
    // A second Data takes the displaced poses. The first one must keep the kinematics of the
    // undisturbed q, since its rotation is read again inside the loop.
    Data probe(model);
    std::mt19937 rng(11);
    Eigen::Matrix<double, 6, Eigen::Dynamic> J(6, model.nq);
    double worst = 0.0;
    constexpr double kStep = 1e-6;
    for (int trial = 0; trial < 100; ++trial) {
        Eigen::VectorXd q(model.nq);
        for (int k = 0; k < model.nq; ++k) {
            // Each joint is drawn from its own range in the layout, so the samples stay within the
            // limits.
            q[k] = std::uniform_real_distribution<double>(layout.q_lower[k], layout.q_upper[k])(rng);
        }
        // Brings the placements in data up to date for this q before the Jacobians are taken from
        // them.
        kin::forwardKinematics(model, data, q);
        for (int f = 0; f < kFingerCount; ++f) {
            const auto frame = static_cast<kin::FrameIndex>(layout.coil_frame[static_cast<std::size_t>(f)]);
            kin::computeFrameJacobian(model, data, frame, J);
            for (int k = 0; k < model.nq; ++k) {
                Eigen::VectorXd qp = q, qm = q;
                qp[k] += kStep;
                qm[k] -= kStep;
                Eigen::Vector3d tp, tm;
                Eigen::Matrix3d Rp, Rm;
                frame_placement(model, probe, qp, model.frames[frame].name, &Rp, &tp);
                frame_placement(model, probe, qm, model.frames[frame].name, &Rm, &tm);
                const Eigen::Vector3d dt = (tp - tm) / (2 * kStep);
                // Angular rate from dR R^T (world-aligned).
                const Eigen::Matrix3d W = (Rp - Rm) / (2 * kStep) * data.oMf[frame].rotation.transpose();
                // W is close to a skew-symmetric matrix, so the angular rate about x, y and z can
                // be read from the entries (2,1), (0,2) and (1,0).
                const Eigen::Vector3d dw(W(2, 1), W(0, 2), W(1, 0));
                // Rows 0 to 2 of the Jacobian hold the linear part and rows 3 to 5 the angular
                // part, in world-aligned axes.
                worst = std::max({worst, (dt - J.block<3, 1>(0, k)).cwiseAbs().maxCoeff(),
                                  (dw - J.block<3, 1>(3, k)).cwiseAbs().maxCoeff()});
            }
        }
    }
    EXPECT_LT(worst, 1e-7);
}

TEST(CalibModel, PlacementQueries)
{
    Model model;
    CalibIkLayout layout;
    std::string err;
    ASSERT_TRUE(build_calib_model("", defaultParams(), &model, &layout, &err)) << err;
    Data data(model);
    Eigen::VectorXd q = neutral_q(model);
    // Entry 1 of a four-finger array is the middle finger, which is entry 2 in the five-finger
    // arrays compared below. Bending it makes its placement differ from the neutral pose.
    q[layout.proximal_q[1]] = 0.7;
    std::array<Eigen::Matrix3d, 5> R;
    std::array<Eigen::Vector3d, 5> t;
    distal_world_placements(model, data, q, R, t);
    Eigen::Matrix3d Ri;
    Eigen::Vector3d ti;
    frame_placement(model, data, q, "middle_distal_link", &Ri, &ti);
    EXPECT_TRUE(Ri.isApprox(R[2]));
    EXPECT_TRUE(ti.isApprox(t[2]));
    // The rotation output may be null when only the position is wanted.
    frame_placement(model, data, q, "index_coil_frame", nullptr, &ti);
    // The coil's world position is the distal placement applied to the coil's local offset.
    EXPECT_TRUE(ti.isApprox(R[1] * model.frames[static_cast<std::size_t>(layout.coil_frame[1])].placement.translation + t[1]));
    // An unknown frame name throws even when neither output is requested.
    EXPECT_THROW(frame_placement(model, data, q, "no_frame", nullptr, nullptr), std::runtime_error);
}

} // namespace
} // namespace tv_calib
