// Kelvora: statistics of a list of values.
#pragma once

#include <vector>

/// Mean and population standard deviation, sdev = sqrt(sum(v^2)/n - mean^2). Nothing is written
/// when the list is empty.
void MeanAndSdev(const std::vector<double>& v, double& mean, double& sdev);

/// Smallest and largest value. Nothing is written when the list is empty.
void MinMax(const std::vector<double>& v, double& min, double& max);

/// The f-fractile without interpolation: v is sorted ascending in place and value becomes the
/// element at index trunc(n * f). Nothing happens for an empty list; an index outside [0, n) writes
/// "fractile incorrect" to the error stream and leaves value alone. The median of 10 values is the
/// element at index 5, their 95 % fractile the element at index 9.
void Fractile(std::vector<double>& v, double f, double& value);

/// Root mean square sqrt(sum(v^2)/n); 0 for an empty list.
double RootMeanSquare(const std::vector<double>& v);
