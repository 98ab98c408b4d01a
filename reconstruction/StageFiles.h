// Kelvora: reading and writing the intermediate files of the reconstruction stages.
#pragma once

#include <vtkSmartPointer.h> // returned by the reader

#include <string>

class vtkPolyData;

/// Reads a legacy poly data stage file. Null, with the reason in one line without the path ("no
/// such file", "not a regular file", "not a poly data file", ...), when it cannot be read.
vtkSmartPointer<vtkPolyData> ReadPolyDataStageFile(const std::string& path, std::string& reason);

/// Writes poly data as a legacy stage file through a temporary file, so that a failed write leaves
/// an older file of that name untouched. On failure writes "Could not write to " and the path to
/// the error stream and returns false.
bool WritePolyDataStageFile(vtkPolyData* data, const std::string& path);

/// Writes a text stage file in the same safe way, with the same failure report.
bool WriteTextStageFile(const std::string& text, const std::string& path);
