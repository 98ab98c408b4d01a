// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   CMRFEnergyComputer
 * @brief   The membrane and spline energies of a distance field on a voxel grid, and their
 *          gradients, for the MRF regularisation (vtkDistanceFieldMRFRegularisation).
 *
 * The field u is a flat array over an nx x ny x nz grid, linear index v = x + nx (y + ny z). Each
 * voxel has a measured value d_v, a weight w_v (1 when no weights are given) and the data factor
 * c_v = w_v * lambda (lambda = the global weight, not clamped). N(v) are the face neighbours of v
 * inside the grid and n_v = |N(v)|. With
 *   m_v = (1/n_v) sum_{q in N(v)} (u_q - u_v)^2
 * the energies are
 *   E_m(u) = sum_v c_v (u_v - d_v)^2 + (1 - c_v) (1/n_v) sum_{q in N(v)} (u_q - u_v)^2   (membrane)
 *   E_s(u) = sum_v (1 - c_v) (1/n_v) sum_{q in N(v)} (m_q - m_v)^2 + c_v (u_v - d_v)^2   (spline)
 * Both data terms compare the field with the measured distances, so a field equal to a constant
 * measurement has zero energy.
 * A voxel without neighbours (a grid of one voxel) has an empty neighbour sum of 0.
 *
 * The membrane gradient is analytic; the spline gradient is a forward difference with step 1e-7
 * per voxel, recomputing only the terms that the step changes (the voxels within two face steps).
 *
 * The measured values and weights are borrowed arrays: they must outlive the computer's use. Field
 * arrays whose length differs from the grid are refused with "Something weird with dimensions" on
 * the error stream; the energies are then NaN and the gradients leave g alone.
 *
 * @sa CMRFCostFunction vtkDistanceFieldMRFRegularisation
 */
#pragma once

#include <vtkType.h> // vtkIdType

#include <vnl/vnl_vector.h> // the conjugate-gradient field type

#include <array>
#include <cstddef>
#include <vector>

class vtkDoubleArray;

class CMRFEnergyComputer
{
public:
  CMRFEnergyComputer() = default;
  /// A computer for the grid `dimensions` with measured values `measured` (one per voxel), weights
  /// `weights` (one per voxel, or null for all 1) and the global weight `globalWeight`.
  CMRFEnergyComputer(const int dimensions[3], vtkDoubleArray* measured, vtkDoubleArray* weights,
    double globalWeight);
  virtual ~CMRFEnergyComputer() = default;

  /// Sets the grid and builds the six face-neighbour offsets.
  void SetDimensions(const int dimensions[3]);
  void SetMeasuredValues(vtkDoubleArray* measured);
  /// Per-voxel weights in [0, 1]; null counts every weight as 1.
  void SetWeights(vtkDoubleArray* weights);
  void SetGlobalWeight(double globalWeight) { this->GlobalWeight = globalWeight; }

  ///@{
  /// The same values from raw arrays of one value per voxel (weights may be null); used by the
  /// cost function and the filter, which hold the arrays themselves.
  void SetMeasuredData(const double* measured);
  void SetWeightData(const double* weights);
  ///@}

  std::size_t GetNumberOfVoxels() const { return this->NumberOfVoxels; }

  ///@{
  /// E_m(u); also writes "\rTotal energy " E_m and six blanks to the standard output.
  double MembraneEnergy(vtkDoubleArray* u);
  double MembraneEnergy(const vnl_vector<double>& u);
  ///@}

  ///@{
  /// E_s(u).
  double SplineEnergy(vtkDoubleArray* u);
  double SplineEnergy(const vnl_vector<double>& u);
  ///@}

  /// dE_m/du into g (same length as u; nothing happens when a length differs).
  void MembraneGradient(const vnl_vector<double>& u, vnl_vector<double>& g);
  /// dE_s/du into g by forward differences (same length as u; nothing happens when a length
  /// differs).
  void SplineGradient(const vnl_vector<double>& u, vnl_vector<double>& g);

  ///@{
  /// The energies and gradients of a raw field of GetNumberOfVoxels() values.
  double MembraneEnergy(const double* u, std::size_t length);
  double SplineEnergy(const double* u, std::size_t length);
  void MembraneGradient(const double* u, std::size_t length, double* g);
  void SplineGradient(const double* u, std::size_t length, double* g);
  ///@}

private:
  /// Checks a field length, and the lengths of the measured values and weights, against the
  /// grid; writes the dimension message when they differ.
  bool CheckLength(std::size_t length) const;
  double DataFactor(vtkIdType v) const
  {
    return (this->Weights ? this->Weights[v] : 1.0) * this->GlobalWeight;
  }
  /// Number of face neighbours of (x, y, z) inside the grid.
  int NeighbourCount(int x, int y, int z) const;
  /// m_v of voxel (x, y, z) = v, with u_p replaced by `value` (p = -1 for no replacement).
  double SquaredDifferenceMean(
    const double* u, int x, int y, int z, vtkIdType v, vtkIdType p, double value) const;
  /// Fills the scratch array with m for every voxel.
  void ComputeSquaredDifferenceMeans(const double* u);
  /// The spline energy term of voxel (x, y, z) = v from the scratch array and u (u_p replaced by
  /// `value`; p = -1 for no replacement).
  double SplineTerm(
    const double* u, int x, int y, int z, vtkIdType v, vtkIdType p, double value) const;

  int Dimensions[3] = { 0, 0, 0 };
  std::size_t NumberOfVoxels = 0;
  /// Linear offsets of the face neighbours: -1, +1, -nx, +nx, -nx ny, +nx ny.
  std::array<vtkIdType, 6> NeighbourOffsets{};
  /// Coordinate offsets of the face neighbours, in the order of NeighbourOffsets.
  std::array<std::array<int, 3>, 6> NeighbourSteps{};
  const double* Measured = nullptr;
  const double* Weights = nullptr;
  /// Lengths of the measured values and weights as given (arrays), or the grid size (raw data).
  std::size_t MeasuredLength = 0;
  std::size_t WeightsLength = 0;
  double GlobalWeight = 1.0;
  /// m per voxel (spline energy and gradient); created on first use.
  std::vector<double> SquaredDifferenceMeans;
};
