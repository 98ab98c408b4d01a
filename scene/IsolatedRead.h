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

/// Why `path` cannot be read, found before any reader opens it: "no such file", "permission
/// denied", "not a regular file" (a directory, a device or a FIFO, whose opening would wait for a
/// writer), or empty when it names a readable regular file. Only a regular file is ever opened.
std::string unreadableFileReason(const std::string& path);

/// Runs `read` in a forked child process and returns a copy of what it produced (poly data or image
/// data), or null when it produced nothing, raised a toolkit error or generic warning, threw, ran
/// out of memory, crashed or ran past the time limit. A path that is not a readable regular file
/// (unreadableFileReason) is refused before any child starts.
///
/// The toolkit's readers can crash or loop on damaged and hostile files (truncated cell lists,
/// huge element counts). In the child such a failure only ends the child; the program goes on and
/// reports that `path` could not be read. The child's address space is limited to what this
/// process uses plus the memory the system has available, so a bogus element count fails at once
/// instead of pushing the machine into swap. The child reads in the "C" number format whatever the
/// locale of this process.
///
/// On failure `reason` says why in one line without the path ("no such file", "point 3 has a
/// coordinate that is not a finite number", "Unable to open file"): the first reason the read gave
/// (setReadFailureReason), else the first toolkit error, else what the child printed to its raw
/// error stream, else what ended the child. The toolkit's multi-line error reports are summarised
/// into it and not printed; console lines of the program's own (kelvora::writeOutput, writeError)
/// are passed on to the console streams of this process. On success `reason` is empty and the
/// first toolkit warning, if any, is passed on as one line.
vtkSmartPointer<vtkDataObject> readIsolated(const std::string& path,
  const std::function<vtkSmartPointer<vtkDataObject>()>& read, std::string& reason,
  const IsolatedReadOptions& options = {});

/// As above, for callers that do not need the reason.
vtkSmartPointer<vtkDataObject> readIsolated(const std::string& path,
  const std::function<vtkSmartPointer<vtkDataObject>()>& read,
  const IsolatedReadOptions& options = {});

/// Inside the read function of readIsolated: records why the read failed, in one line without the
/// path. The first reason counts. Does nothing outside an isolated read.
void setReadFailureReason(const std::string& reason);

/// The message of a toolkit error or warning report in one line: without the "ERROR: In file,
/// line" header and the "vtkClass (0x...): " prefix, with `path` shortened to the file's name, and
/// at most a couple of hundred characters long.
std::string toolkitMessageSummary(const std::string& text, const std::string& path);

} // namespace kelvora
