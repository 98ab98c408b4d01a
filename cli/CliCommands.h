// Kelvora: the commands of kelvora-cli.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelvora::cli
{

/// Exit codes of kelvora-cli.
enum ExitCode : int
{
  kSuccess = 0,
  kFailure = 1, ///< a file could not be read or written, an operation failed
  kUsage = 2    ///< the command line was not understood
};

/// The beginnings of the messages about files that could not be read or written.
constexpr const char* kReadFailure = "Could not read file";
constexpr const char* kWriteFailure = "Could not write file";

/// "<failure> <path>: <reason>", or "<failure> <path>" when there is no reason.
std::string fileFailure(const char* failure, const std::string& path, const std::string& reason);

/// Arguments of one command after its name: positional values and the flags that were given.
struct Arguments
{
  std::vector<std::string> positional;
  std::vector<std::string> flags;            ///< e.g. "--binary"
  std::map<std::string, std::string> values; ///< the values of the flags that take one

  bool has(const std::string& flag) const;
};

/// A flag a command accepts and what --help says about it.
struct Flag
{
  std::string name; ///< e.g. "--binary"
  std::string help;
  bool takesValue = false; ///< the next argument is the flag's value ("--radius-factor 2.5")
};

/// One subcommand: its name, the usage line, a one-line summary, the flags it accepts, the number
/// of positional arguments it takes and the function that runs it.
struct Command
{
  std::string name;
  std::string usage;
  std::string summary;
  std::vector<Flag> flags;
  std::size_t minimumPositional = 0;
  std::size_t maximumPositional = 0; ///< 0 means no limit
  int (*run)(const Arguments& arguments) = nullptr;
};

/// Every subcommand, in the order `--help` lists them.
const std::vector<Command>& commands();

/// Runs kelvora-cli with the given arguments (without the program name) and returns the exit code.
/// Results go to the standard output; progress and diagnostic lines (sent to the standard error
/// while it runs) and failures, through the user-message sink, go to the standard error.
int runCli(const std::vector<std::string>& arguments);

} // namespace kelvora::cli
