/*
 * Holds named, weighted targets that the owner overwrites between solves. Names, weights and
 * values are parallel lists matched by index; the owner writes through values(), and the solver's
 * next getValuesAtTime copies out whatever is there. The two derived classes only fix the value
 * type and its starting value.
 */
#pragma once

// Marker and orientation targets whose values are replaced in place every frame rather
// than read from a table; the solver reads them at whatever time it asks.
#include <string>
#include <utility>
#include <vector>

#include <Simbody.h>

namespace kst::mocap::pico {

template <typename Value>
class LiveReference {
 public:
  LiveReference(std::vector<std::string> names, std::vector<double> weights, const Value& start)
      : names_(std::move(names)), weights_(std::move(weights)), values_(names_.size(), start) {}
  virtual ~LiveReference() = default;

  int getNumRefs() const { return static_cast<int>(names_.size()); }
  SimTK::Vec2 getValidTimeRange() const { return SimTK::Vec2(-SimTK::Infinity, SimTK::Infinity); }
  const std::vector<std::string>& getNames() const { return names_; }
  void getWeights(const SimTK::State&, SimTK::Array_<double>& weights) const {
    weights.assign(weights_.begin(), weights_.end());
  }
  // The requested time is ignored, so new targets must be written before the solver asks.
  void getValuesAtTime(double, SimTK::Array_<Value>& values) const { values.assign(values_.begin(), values_.end()); }
  // Replace elements but keep the size: getNumRefs counts names, not values.
  std::vector<Value>& values() { return values_; }

 private:
  // names_ must stay declared before values_, whose initialiser takes its size from the already
  // filled names_.
  std::vector<std::string> names_;
  std::vector<double> weights_;
  std::vector<Value> values_;
};

class LiveMarkersReference : public LiveReference<SimTK::Vec3> {
 public:
  LiveMarkersReference(std::vector<std::string> names, std::vector<double> weights)
      : LiveReference(std::move(names), std::move(weights), SimTK::Vec3(0)) {}
};

class LiveOrientationsReference : public LiveReference<SimTK::Rotation> {
 public:
  LiveOrientationsReference(std::vector<std::string> names, std::vector<double> weights)
      : LiveReference(std::move(names), std::move(weights), SimTK::Rotation()) {}
};

}  // namespace kst::mocap::pico
