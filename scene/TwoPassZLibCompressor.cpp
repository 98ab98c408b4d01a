// Kelvora: the zlib compression of the toolkit's XML writers, on every core.
#include "TwoPassZLibCompressor.h"

#include "WorkerPool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kelvora
{
namespace
{
/// Blocks copied but not yet compressed, at most: bounds the memory of the first run (the
/// toolkit's blocks are 32 kB).
constexpr std::size_t kMaximumPending = 128;

/// An unnamed file in `folder` that goes when it is closed, or -1.
int unnamedFile(const std::string& folder)
{
  // With no folder given there is nowhere to spill, and -1 makes work() keep the compressed blocks
  // in memory.
  if (folder.empty())
  {
    return -1;
  }
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0)
  {
    return fd;
  }
  // File systems without unnamed files: a private name, removed at once.
  std::string name = folder + "/.kelvora-blocks-XXXXXX";
  // mkostemp writes the chosen name over the X characters, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int named = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (named >= 0)
  {
    ::unlink(buffer.data());
  }
  return named;
}

/// Calls `transfer` (pread or pwrite) until all `size` bytes at `offset` are moved.
template <typename Transfer, typename Byte>
bool transferAllAt(Transfer transfer, int fd, Byte* data, std::size_t size, std::uint64_t offset)
{
  while (size > 0)
  {
    // The offset is passed with the call, so the file position of the descriptor is neither used
    // nor moved. A short transfer is normal: after 3000 of 8000 bytes the loop asks for the other
    // 5000, 3000 bytes further on.
    const ssize_t moved = transfer(fd, data, size, static_cast<off_t>(offset));
    if (moved < 0 && errno == EINTR)
    {
      continue;
    }
    // Zero counts as failure too: pread returns it at the end of the file, and the loop would
    // otherwise spin without progress.
    if (moved <= 0)
    {
      return false;
    }
    data += moved;
    size -= static_cast<std::size_t>(moved);
    offset += static_cast<std::uint64_t>(moved);
  }
  return true;
}
} // namespace

//------------------------------------------------------------------------------
TwoPassZLibCompressor* TwoPassZLibCompressor::New()
{
  auto* compressor = new TwoPassZLibCompressor;
  compressor->InitializeObjectBase();
  return compressor;
}

//------------------------------------------------------------------------------
TwoPassZLibCompressor::~TwoPassZLibCompressor()
{
  // The workers go first because they write to the spill file, and because destroying a thread
  // that is still joinable ends the program.
  stopWorkers();
  closeSpill();
}

//------------------------------------------------------------------------------
void TwoPassZLibCompressor::closeSpill()
{
  if (spill_ >= 0)
  {
    ::close(spill_);
  }
  spill_ = -1;
  spillEnd_ = 0;
}

//------------------------------------------------------------------------------
void TwoPassZLibCompressor::Record(const std::string& spillFolder)
{
  // Workers of an earlier run have to be joined before the blocks, counters and flags below are
  // reset, since those are changed here without the lock. The new threads start last, when this
  // state is complete.
  stopWorkers();
  closeSpill();
  spill_ = unnamedFile(spillFolder);
  blocks_.clear();
  nextToCompress_ = nextToReplay_ = pending_ = 0;
  failed_ = false;
  stopping_ = false;
  mode_ = Mode::Recording;
  const unsigned count = usableCores();
  for (unsigned i = 0; i < count; ++i)
  {
    workers_.emplace_back([this] { work(); });
  }
}

//------------------------------------------------------------------------------
void TwoPassZLibCompressor::Replay()
{
  {
    std::unique_lock<std::mutex> lock(mutex_);
    workDone_.wait(lock, [this] { return pending_ == 0; });
  }
  // After the join no other thread touches the blocks, so failed_ here and the blocks during the
  // replay are read without the lock. One failed block switches the whole second run to plain
  // compression.
  stopWorkers();
  mode_ = failed_ ? Mode::Plain : Mode::Replaying;
  nextToReplay_ = 0;
}

//------------------------------------------------------------------------------
void TwoPassZLibCompressor::stopWorkers()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workReady_.notify_all();
  for (std::thread& worker : workers_)
  {
    worker.join();
  }
  workers_.clear();
}

//------------------------------------------------------------------------------
void TwoPassZLibCompressor::work()
{
  for (;;)
  {
    Block* block = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Stopping does not drop work: a woken worker returns only when no block is left to take, so
      // the queue is drained before stopWorkers() gets its join.
      workReady_.wait(lock, [this] { return stopping_ || nextToCompress_ < blocks_.size(); });
      if (nextToCompress_ >= blocks_.size())
      {
        return;
      }
      // Advancing the index under the lock gives each block to one worker. The slow compression
      // then runs unlocked.
      block = &blocks_[nextToCompress_++];
    }
    std::vector<unsigned char> output(this->GetMaximumCompressionSpace(block->inputSize));
    const size_t size = this->vtkZLibDataCompressor::CompressBuffer(
      block->input.data(), block->inputSize, output.data(), output.size());
    output.resize(size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block->outputSize = size;
      // The lock also covers the file write, so one block at a time is placed at spillEnd_. The
      // end moves only after a complete write; the space of a failed one is used again, and that
      // block stays in memory.
      if (spill_ >= 0 && size > 0 &&
        transferAllAt(::pwrite, spill_, output.data(), size, spillEnd_))
      {
        block->spillOffset = spillEnd_;
        block->spilled = true;
        spillEnd_ += size;
      }
      else
      {
        block->output = std::move(output);
      }
      // Swapping with an empty vector gives the memory back at once, which clear() would not do.
      std::vector<unsigned char>().swap(block->input);
      block->done = true;
      failed_ = failed_ || size == 0;
      --pending_;
    }
    workDone_.notify_all();
  }
}

//------------------------------------------------------------------------------
std::uint64_t TwoPassZLibCompressor::checksumOf(const unsigned char* data, std::size_t size)
{
  // FNV-1a over 8-byte words: cheap next to compression, and a changed block is caught.
  std::uint64_t hash = 14695981039346656037ull;
  // The copy through memcpy allows data that is not aligned to 8 bytes. For 20 bytes, two words
  // cover the first 16 and the second loop takes the last 4 one by one.
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8)
  {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * 1099511628211ull;
  }
  for (; i < size; ++i)
  {
    hash = (hash ^ data[i]) * 1099511628211ull;
  }
  return hash;
}

//------------------------------------------------------------------------------
size_t TwoPassZLibCompressor::CompressBuffer(unsigned char const* uncompressedData,
  size_t uncompressedSize, unsigned char* compressedData, size_t compressionSpace)
{
  if (mode_ == Mode::Recording)
  {
    Block block;
    block.input.assign(uncompressedData, uncompressedData + uncompressedSize);
    block.inputSize = uncompressedSize;
    block.checksum = checksumOf(uncompressedData, uncompressedSize);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // This holds the writer back while the workers lag behind: with 32 kB blocks, 128 waiting
      // inputs come to about 4 MB.
      workDone_.wait(lock, [this] { return pending_ < kMaximumPending; });
      blocks_.push_back(std::move(block));
      ++pending_;
    }
    workReady_.notify_one();
    if (compressionSpace < 1)
    {
      return 0;
    }
    compressedData[0] = 0;
    return 1;
  }
  if (mode_ == Mode::Replaying)
  {
    if (nextToReplay_ < blocks_.size())
    {
      Block& block = blocks_[nextToReplay_];
      // The order of the tests matters: the size is compared with the space first, because the
      // read from the spill file, the last test, already puts the block into the caller's buffer.
      if (block.inputSize == uncompressedSize && block.outputSize <= compressionSpace &&
        block.checksum == checksumOf(uncompressedData, uncompressedSize) &&
        (!block.spilled ||
          transferAllAt(::pread, spill_, compressedData, block.outputSize, block.spillOffset)))
      {
        ++nextToReplay_;
        if (!block.spilled)
        {
          std::copy(block.output.begin(), block.output.end(), compressedData);
          std::vector<unsigned char>().swap(block.output);
        }
        return block.outputSize;
      }
    }
    // Reached on a mismatch, a failed read or more blocks than were recorded. The mode stays plain
    // until the next Record().
    mode_ = Mode::Plain;
  }
  return this->vtkZLibDataCompressor::CompressBuffer(
    uncompressedData, uncompressedSize, compressedData, compressionSpace);
}

} // namespace kelvora
