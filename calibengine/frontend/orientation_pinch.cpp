/*
 * Builds thumb-pinch references from recorded coil attitudes and moves them to and from a TOML
 * table. Both capture functions pass each frame through usable_frame, which yields five unit
 * quaternions or refuses the frame; one then averages per coil, the other keeps whole frames. The
 * reader normalises what it finds in a document and hands over a record once the whole table has
 * passed, and the writer emits the same keys. The record's ready flag decides on both sides
 * whether positives take part.
 */
#include "frontend/orientation_pinch.h"

#include "frontend/calib_session.h"
#include "frontend/failure.h"
#include "kinematics/hand_document.h"

#include <Eigen/Eigenvalues>

namespace tv_calib {
namespace {

using calibengine::fail;

constexpr const char* kFrameName = "axis_mapped_coil_wxyz";
// Up to 2^53 in magnitude an integer converts to double without rounding; read_reference refuses
// larger ones.
constexpr std::int64_t kMaxExactInteger = std::int64_t{1} << 53;
constexpr const char* kNoAttitudes = "orientation pinch: no valid coil attitudes";
constexpr const char* kNegativeCountText = "orientation pinch: need 1..128 negative references";

// The frame's five normalised quaternions, when the frame is usable.
bool usable_frame(const calibengine::CalibSession& session, std::size_t frame, PinchReference* out)
{
    // Both arrays must match the frame count exactly, which keeps the indexing below in bounds for
    // a frame less than n_frames. A negative count is treated as 0.
    const std::size_t n = static_cast<std::size_t>(std::max(session.n_frames, 0));
    if (session.coil_quat_wxyz.size() != 20 * n || session.coil_valid.size() != 5 * n) {
        return false;
    }
    // One invalid coil rejects the whole frame, because a reference needs all five attitudes.
    for (std::size_t c = 0; c < 5; ++c) {
        if (session.coil_valid[5 * frame + c] == 0) {
            return false;
        }
    }
    // Work happens on a local copy, so *out keeps its old value when a quaternion cannot be
    // normalised.
    PinchReference ref;
    std::copy_n(&session.coil_quat_wxyz[20 * frame], 20, ref.begin());
    for (std::size_t c = 0; c < 5; ++c) {
        if (!kin::normalizeQuaternion(&ref[4 * c])) {
            return false;
        }
    }
    *out = ref;
    return true;
}

bool read_reference(const toml::node* node, PinchReference* out)
{
    const toml::array* array = node == nullptr ? nullptr : node->as_array();
    if (array == nullptr || array->size() != 20) {
        return false;
    }
    PinchReference ref;
    for (std::size_t i = 0; i < 20; ++i) {
        const toml::node* element = array->get(i);
        // A component such as 1 without a decimal point is an integer in TOML, so both number
        // kinds are accepted; other types fail the whole reference.
        if (const auto* f = element->as_floating_point()) {
            ref[i] = f->get();
        } else if (const auto* integer = element->as_integer();
                   integer != nullptr && integer->get() >= -kMaxExactInteger && integer->get() <= kMaxExactInteger) {
            ref[i] = static_cast<double>(integer->get());
        } else {
            return false;
        }
    }
    for (std::size_t c = 0; c < 5; ++c) {
        if (!kin::normalizeQuaternion(&ref[4 * c])) {
            return false;
        }
    }
    *out = ref;
    return true;
}

// Each row is one reference of 20 numbers. The comma after the last row is valid in a TOML array,
// so that row needs no special case.
void write_rows(std::ostream& os, const char* key, const PinchReference* rows, std::size_t count)
{
    os << key << " = [\n";
    for (std::size_t r = 0; r < count; ++r) {
        os << "  [";
        for (std::size_t i = 0; i < 20; ++i) {
            os << (i == 0 ? "" : ", ") << rows[r][i];
        }
        os << "],\n";
    }
    os << "]\n";
}

} // namespace

bool mean_orientation_positive(const calibengine::CalibSession& session, PinchReference* out, std::string* err)
{
    std::array<Eigen::Matrix4d, 5> scatter;
    scatter.fill(Eigen::Matrix4d::Zero());
    std::size_t usable = 0;
    PinchReference ref;
    for (std::size_t f = 0; f < static_cast<std::size_t>(std::max(session.n_frames, 0)); ++f) {
        if (!usable_frame(session, f, &ref)) {
            continue;
        }
        ++usable;
        for (std::size_t c = 0; c < 5; ++c) {
            const Eigen::Map<const Eigen::Vector4d> q(&ref[4 * c]);
            // The outer product is the same for q and -q, so the two signs of one attitude add up;
            // averaging (1,0,0,0) and (-1,0,0,0) directly would cancel to zero.
            scatter[c] += q * q.transpose();
        }
    }
    if (usable == 0) {
        return fail(err, kNoAttitudes);
    }
    for (std::size_t c = 0; c < 5; ++c) {
        // For a unit vector v, v'Sv is the sum of squared dot products with the summed
        // quaternions, and the eigenvector of the largest eigenvalue maximises it. It comes out
        // with unit length but arbitrary sign.
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix4d> solver(scatter[c]);
        if (solver.info() != Eigen::Success) {
            return fail(err, "orientation pinch: mean failed");
        }
        // Eigenvalues come in increasing order: the last column belongs to the largest.
        Eigen::Map<Eigen::Vector4d>(out->data() + 4 * c) = solver.eigenvectors().col(3);
    }
    return true;
}

bool sample_orientation_negative(const calibengine::CalibSession& session, std::vector<PinchReference>* out,
                                 std::string* err)
{
    std::vector<PinchReference> usable;
    PinchReference ref;
    for (std::size_t f = 0; f < static_cast<std::size_t>(std::max(session.n_frames, 0)); ++f) {
        if (usable_frame(session, f, &ref)) {
            usable.push_back(ref);
        }
    }
    if (usable.empty()) {
        return fail(err, kNoAttitudes);
    }
    const std::uint64_t k = usable.size();
    const std::uint64_t m = std::min<std::uint64_t>(k, kMaxNegativesPerTake);
    // Cleared after the empty check, so a take without usable frames leaves the caller's list
    // alone.
    out->clear();
    for (std::uint64_t j = 0; j < m; ++j) {
        // Integer steps from index 0 to k-1: with k = 100 and m = 32 the picks are 0, 3, 6, ...
        // 99. With k of 32 or less, m equals k and each frame is taken once. The m == 1 case
        // avoids dividing by zero.
        out->push_back(usable[m == 1 ? 0 : j * (k - 1) / (m - 1)]);
    }
    return true;
}

bool read_orientation_pinch(const toml::table& doc, std::shared_ptr<const OrientationPinchCalibration>* out,
                            std::string* err)
{
    out->reset();
    const toml::node* node = doc.get("orientation_pinch");
    // A document without the table is valid: success with *out null.
    if (node == nullptr) {
        return true;
    }
    const toml::table* table = node->as_table();
    const toml::value<std::string>* frame = table == nullptr ? nullptr : table->get_as<std::string>("frame");
    if (frame == nullptr || frame->get() != kFrameName) {
        return fail(err, "orientation pinch: invalid reference frame");
    }
    auto calib = std::make_shared<OrientationPinchCalibration>();
    const toml::value<bool>* ready = table->get_as<bool>("ready");
    if (ready == nullptr) {
        return fail(err, "orientation pinch: ready must be boolean");
    }
    calib->ready = ready->get();
    const toml::array* negative = table->get_as<toml::array>("negative");
    if (negative == nullptr || negative->empty() || negative->size() > kMaxPinchNegatives) {
        return fail(err, kNegativeCountText);
    }
    calib->negatives.resize(negative->size());
    for (std::size_t i = 0; i < negative->size(); ++i) {
        if (!read_reference(negative->get(i), &calib->negatives[i])) {
            return fail(err, "orientation pinch: invalid negative quaternion");
        }
    }
    // Positives are looked at only when ready is true; otherwise they stay zero and a "positive"
    // key in the document is ignored.
    if (calib->ready) {
        const toml::array* positive = table->get_as<toml::array>("positive");
        if (positive == nullptr || positive->size() != kPinchPositiveCount) {
            return fail(err, "orientation pinch: need 4 positives");
        }
        for (std::size_t i = 0; i < kPinchPositiveCount; ++i) {
            if (!read_reference(positive->get(i), &calib->positives[i])) {
                return fail(err, "orientation pinch: invalid positive quaternion");
            }
        }
    }
    *out = std::move(calib);
    return true;
}

bool pinch_negatives_readable(const OrientationPinchCalibration& calib, std::string* err)
{
    if (calib.negatives.empty() || calib.negatives.size() > kMaxPinchNegatives) {
        return fail(err, kNegativeCountText);
    }
    return true;
}

void write_orientation_pinch(std::ostream& os, const OrientationPinchCalibration& calib)
{
    // The frame name must stay the constant the reader compares with, or the table would be
    // refused on load.
    os << "[orientation_pinch]\n"
       << "frame = \"" << kFrameName << "\"\n"
       << "ready = " << (calib.ready ? "true" : "false") << "\n";
    os.precision(12);
    if (calib.ready) {
        write_rows(os, "positive", calib.positives.data(), calib.positives.size());
    }
    write_rows(os, "negative", calib.negatives.data(), calib.negatives.size());
}

} // namespace tv_calib
