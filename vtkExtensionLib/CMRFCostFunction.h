// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   CMRFCostFunction
 * @brief   One MRF energy of a distance field as a cost function for vnl's minimisers.
 *
 * The unknowns are the field values of an nx x ny x nz grid (dimension nx ny nz). f(x) is the
 * membrane energy when the prior is 1 (Membrane), otherwise the spline energy; gradf(x, g) is the
 * matching gradient (CMRFEnergyComputer has the formulas). reported_error(f) returns f unchanged.
 * The measured values and weights are borrowed: they must outlive the cost function.
 *
 * An evaluation check, when set, is called before every energy evaluation with the number of
 * evaluations so far; once it returns false the cost function is stopped: from then on f is 0
 * and the gradient is 0, so that a minimiser ends at its next convergence test.
 *
 * @sa CMRFEnergyComputer vtkDistanceFieldMRFRegularisation
 */
#pragma once

#include "CMRFEnergyComputer.h"

#include <vnl/vnl_cost_function.h> // the base class

#include <functional>
#include <utility>

class CMRFCostFunction : public vnl_cost_function
{
public:
  /// Prior number of the membrane energy; every other prior uses the spline energy.
  static constexpr int kMembranePrior = 1;

  /// A cost over the grid `dimensions` with one measured value per voxel, the weights (one per
  /// voxel, or null for all 1), the global weight and the prior.
  CMRFCostFunction(const int dimensions[3], const double* measured, const double* weights,
    double globalWeight, int prior);

  double f(const vnl_vector<double>& x) override;
  void gradf(const vnl_vector<double>& x, vnl_vector<double>& g) override;
  double reported_error(double f) override { return f; }

  int GetPrior() const { return this->Prior; }

  /// Sets the evaluation check (empty: never stop).
  void SetEvaluationCheck(std::function<bool(int evaluations)> check)
  {
    this->Check = std::move(check);
  }
  /// True once the evaluation check returned false.
  bool IsStopped() const { return this->Stopped; }

private:
  CMRFEnergyComputer Energy;
  const double* Measured;
  const double* Weights;
  double GlobalWeight;
  int Prior;
  std::function<bool(int evaluations)> Check;
  int Evaluations = 0;
  bool Stopped = false;
};
