// Kelvora: reading untrusted files in a child process.
#pragma once

#include <vtkSmartPointer.h>

#include <functional>
#include <string>

class vtkDataObject;

namespace kelvora
{

/// Limits of an isolated read.
struct IsolatedReadOptions
{
  /// Wall-clock limit of the child, in seconds; a reader that loops on a damaged file is stopped.
  int timeoutSeconds = 600;
};

/// Runs `read` in a forked child process and returns a copy of what it produced (poly data or image
/// data), or null when it produced nothing, raised a toolkit error or generic warning, threw, ran
/// out of memory, crashed or ran past the time limit.
///
/// The toolkit's readers can crash or loop on damaged and hostile files (truncated cell lists,
/// huge element counts). In the child such a failure only ends the child; the program goes on and
/// reports that `path` could not be read. The child's console text (reader messages) is passed on
/// to the console streams of this process. The child's address space is limited to what this
/// process uses plus the memory the system has available, so a bogus element count fails at once
/// instead of pushing the machine into swap.
vtkSmartPointer<vtkDataObject> readIsolated(const std::string& path,
  const std::function<vtkSmartPointer<vtkDataObject>()>& read,
  const IsolatedReadOptions& options = {});

} // namespace kelvora
