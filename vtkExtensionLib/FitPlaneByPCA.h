// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Least-squares plane through a neighbourhood by principal component analysis (Hoppe et al.,
// "Surface reconstruction from unorganized points", SIGGRAPH 1992, section 3.2): the plane passes
// through the neighbours' centroid c, and its normal is the eigenvector of the smallest eigenvalue
// of the covariance C = sum (p - c)(p - c)^T / n. The smallest eigenvalue measures the spread
// across the plane, so lambda3 / (lambda1 + lambda2 + lambda3) tells how plane-like the
// neighbourhood is.
#pragma once

#include <vtkType.h>

class vtkIdList;
class vtkPoints;

/// Fits a plane to the points `ids` of `points`, leaving out every occurrence of `queryId` (the
/// point whose normal is wanted never takes part in its own fit; coincident duplicates of it do).
/// On success `centroid` receives the centroid of the other points, `eigenvalues` the covariance's
/// eigenvalues in decreasing order and `eigenvectors[k]` the unit eigenvector of `eigenvalues[k]`,
/// so `eigenvectors[2]` is the plane normal (of arbitrary sign). The eigen-decomposition is the
/// toolkit's Jacobi routine.
///
/// Returns false, leaving the outputs undefined, when `points` or `ids` is null or `ids` holds no
/// point other than `queryId` (an empty list also writes "Can't execute with NULL or empty input"
/// to the error stream), or when the Jacobi iteration does not converge. Thread-safe for distinct
/// id lists: it only reads `points`.
bool FitPlaneByPCA(vtkPoints* points, vtkIdList* ids, vtkIdType queryId, double centroid[3],
  double eigenvalues[3], double eigenvectors[3][3]);
