// Kelvora: the zlib compression of the toolkit's XML writers, on every core.
#pragma once

#include <vtkZLibDataCompressor.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvora
{

/// The toolkit's XML writers compress the appended data block by block, one block after the
/// other, which makes compression nearly all of the time of a large .vtp file. This compressor
/// lets a writer run twice with the same input. In the first run (Record) it hands every block to
/// worker threads and gives the writer a one-byte stand-in, so that run only learns the blocks; in
/// the second run (Replay) it gives the writer the compressed blocks in the same order. Every
/// block is compressed by the toolkit's own zlib compressor with the same level, so the file is
/// byte for byte the one a plain writer makes. A block that differs from the recorded one (same
/// size and checksum) is compressed there and then, and so is every block after it.
///
/// Between the runs the compressed blocks wait in an unnamed temporary file in the folder given
/// to Record (the folder of the file being written), not in memory; where no such file can be
/// made or written, they wait in memory.
///
/// Its class name is the toolkit's, which the file names as its compressor.
class TwoPassZLibCompressor : public vtkZLibDataCompressor
{
public:
  static TwoPassZLibCompressor* New();

  /// Starts the first run: blocks are recorded and compressed in the background; the compressed
  /// blocks wait in `spillFolder` (none: in memory).
  void Record(const std::string& spillFolder = std::string());
  /// Waits for the compression of the recorded blocks and starts the second run.
  void Replay();

protected:
  TwoPassZLibCompressor() = default;
  ~TwoPassZLibCompressor() override;

  size_t CompressBuffer(unsigned char const* uncompressedData, size_t uncompressedSize,
    unsigned char* compressedData, size_t compressionSpace) override;

private:
  struct Block
  {
    std::vector<unsigned char> input;
    std::vector<unsigned char> output; ///< the compressed block, unless it waits in the file
    std::size_t inputSize = 0;
    std::size_t outputSize = 0;
    std::uint64_t spillOffset = 0;
    bool spilled = false;
    std::uint64_t checksum = 0;
    bool done = false;
  };

  enum class Mode
  {
    Plain,
    Recording,
    Replaying
  };

  void work();
  void stopWorkers();
  void closeSpill();
  static std::uint64_t checksumOf(const unsigned char* data, std::size_t size);

  Mode mode_ = Mode::Plain;
  std::deque<Block> blocks_; // a deque keeps the blocks in place while more are added
  std::size_t nextToCompress_ = 0;
  std::size_t nextToReplay_ = 0;
  std::size_t pending_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable workDone_;
  std::vector<std::thread> workers_;
  int spill_ = -1; ///< the file the compressed blocks wait in
  std::uint64_t spillEnd_ = 0;
};

} // namespace kelvora
