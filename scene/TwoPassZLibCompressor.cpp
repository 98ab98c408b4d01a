// Kelvora: the zlib compression of the toolkit's XML writers, on every core.
#include "TwoPassZLibCompressor.h"

#include <algorithm>
#include <cstring>

namespace kelvora
{
namespace
{
/// Blocks copied but not yet compressed, at most: bounds the memory of the first run (the
/// toolkit's blocks are 32 kB).
constexpr std::size_t kMaximumPending = 128;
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
  stopWorkers();
}

//------------------------------------------------------------------------------
void TwoPassZLibCompressor::Record()
{
  stopWorkers();
  blocks_.clear();
  nextToCompress_ = nextToReplay_ = pending_ = 0;
  failed_ = false;
  stopping_ = false;
  mode_ = Mode::Recording;
  const unsigned count = std::max(1u, std::thread::hardware_concurrency());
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
      workReady_.wait(lock, [this] { return stopping_ || nextToCompress_ < blocks_.size(); });
      if (nextToCompress_ >= blocks_.size())
      {
        return;
      }
      block = &blocks_[nextToCompress_++];
    }
    std::vector<unsigned char> output(this->GetMaximumCompressionSpace(block->inputSize));
    const size_t size = this->vtkZLibDataCompressor::CompressBuffer(
      block->input.data(), block->inputSize, output.data(), output.size());
    output.resize(size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      block->output = std::move(output);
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
      if (block.inputSize == uncompressedSize && block.output.size() <= compressionSpace &&
        block.checksum == checksumOf(uncompressedData, uncompressedSize))
      {
        ++nextToReplay_;
        std::copy(block.output.begin(), block.output.end(), compressedData);
        const size_t size = block.output.size();
        std::vector<unsigned char>().swap(block.output);
        return size;
      }
    }
    mode_ = Mode::Plain;
  }
  return this->vtkZLibDataCompressor::CompressBuffer(
    uncompressedData, uncompressedSize, compressedData, compressionSpace);
}

} // namespace kelvora
