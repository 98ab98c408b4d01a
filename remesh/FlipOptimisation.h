// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Energy-driven edge-flip optimisation of a triangle mesh.
//
// Every interior edge whose flip is allowed is evaluated once with an energy (the change a flip
// would cause; negative is better) and queued; edges are then flipped in order of increasing
// energy change while the change is below kFlipGain. After a flip, the edges around the four
// vertices of the two new triangles are queued again if they had not been evaluated before. A
// vertex stops receiving flips once kMaxFlipsPerVertex flips have ended at it. The valence flips
// also keep the shape (FlipKeepsShape). A stop request (kelvora::interruptRequested) ends the
// flips early.
#pragma once

#include "HalfedgeMesh.h"

namespace HMesh
{

/// A flip is done only when it lowers the energy by more than this.
constexpr double kFlipGain = 1e-3;
/// Edges whose target has ended this many flips are not queued any more.
constexpr int kMaxFlipsPerVertex = 6;

/// The two triangles a valence flip makes must have normals with a dot product above this
/// (less than 60 degrees apart).
constexpr double kFlipFoldCosine = 0.5;

/// Whether flipping the edge of h keeps the shape: the two new triangles' normals are less than
/// 60 degrees apart (kFlipFoldCosine), so the flip neither folds them over a crease or a thin
/// rim nor turns one over.
bool FlipKeepsShape(const HalfedgeMesh& mesh, HalfEdgeID h);

/// Energy of an edge flip.
class EnergyFun
{
public:
  virtual ~EnergyFun() = default;
  /// Change of the energy that flipping the edge of h would cause (negative = better).
  virtual double DeltaEnergy(const HalfedgeMesh& mesh, HalfEdgeID h) const = 0;
  /// Energy of the edge of h; 0 unless a derived energy defines it.
  virtual double Energy(const HalfedgeMesh& mesh, HalfEdgeID h) const;
};

/// Squared deviation of the valences of the four vertices of an edge's two triangles from their
/// targets (4 on the boundary, 6 inside).
class ValencyEnergy : public EnergyFun
{
public:
  double DeltaEnergy(const HalfedgeMesh& mesh, HalfEdgeID h) const override;
};

/// Raises the smallest corner of an edge's two triangles: the change is the smallest corner
/// cosine before the flip minus the smallest after it. Flips that would make the two triangles'
/// normals differ (dot product not above the threshold) are never done.
class MinAngleEnergy : public EnergyFun
{
public:
  /// The threshold is taken in single precision, so 0.9 becomes 0.8999999761581421.
  explicit MinAngleEnergy(float threshold)
    : threshold_(threshold)
  {
  }
  double DeltaEnergy(const HalfedgeMesh& mesh, HalfEdgeID h) const override;

private:
  double threshold_;
};

/// Runs the flip optimisation with `energy`; returns the number of flips made.
int OptimiseFlips(HalfedgeMesh& mesh, const EnergyFun& energy);

/// Flip optimisation with ValencyEnergy; returns the number of flips made.
int OptimiseValences(HalfedgeMesh& mesh);

/// Flip optimisation with MinAngleEnergy(threshold); returns the number of flips made.
int MaximiseMinimumAngles(HalfedgeMesh& mesh, float threshold);

} // namespace HMesh
