// Kelvora: kelvora-cli's subcommands for the processing operations, made from the operation
// catalogue.
#pragma once

#include "OperationCatalogue.h"

#include <string>
#include <vector>

namespace kelvora::cli
{

/// The usage line of an operation's subcommand, e.g.
/// "smooth FILE... [--surface N] [--replace] [--method laplacian|sinc] ... [-o OUT]".
std::string operationUsage(const OperationDescription& description);

/// The --help text of an operation's subcommand: the usage line, the summary and one line per
/// option with its meaning, default and range.
std::string operationHelp(const OperationDescription& description);

/// Loads the files among `arguments` as surfaces 0, 1, ..., runs the operation with the options
/// given (dialog defaults otherwise; the command-line-only options and the defaults it takes from
/// the data as its description's commandLine says), prints the name of every surface it adds or
/// replaces, and saves the results with -o (a file for one result, or for the result the
/// description names, whose path is then printed instead; an existing folder, a path without an
/// extension or several results: NAME.vtk per result in that folder). Mistakes in the command
/// line (an unknown option, a value out of range, too few files, a missing plane) exit with
/// kUsage before anything is read. Returns the exit code.
int runOperation(
  const OperationDescription& description, const std::vector<std::string>& arguments);

} // namespace kelvora::cli
