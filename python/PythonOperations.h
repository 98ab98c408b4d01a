// Kelvora: kelvora.Scene, with one method per catalogue operation.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace kelvora
{
struct OperationDescription;
}

namespace kelvora::python
{

/// The method name of an operation: its command-line name in snake case ("pca-normals" gives
/// "pca_normals").
std::string methodName(const OperationDescription& description);

/// The docstring of an operation's method: the signature, the summary and the option table of
/// the command line's --help with the options written as keyword arguments.
std::string methodDoc(const OperationDescription& description);

/// Registers kelvora.Scene and its methods, one per catalogue operation, and kelvora.OPERATIONS,
/// the names of those methods in menu order.
void bindScene(pybind11::module_& module);

} // namespace kelvora::python
