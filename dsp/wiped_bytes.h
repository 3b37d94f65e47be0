#pragma once
// A byte buffer of fixed capacity whose contents are wiped when they are
// released (cleared, truncated, overwritten by assignment or destroyed), so
// that PCM does not linger in freed memory.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tonvik::dsp {

class WipedBytes {
 public:
  WipedBytes() = default;
  /// An empty buffer with room for `capacity` bytes.
  explicit WipedBytes(std::size_t capacity);
  ~WipedBytes();
  WipedBytes(WipedBytes&& other) noexcept;
  WipedBytes& operator=(WipedBytes&& other) noexcept;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;

  /// Appends `bytes`; the caller keeps within the capacity.
  void append(std::span<const std::uint8_t> bytes);
  /// Keeps the first `size` bytes and wipes the rest.
  void truncate(std::size_t size);
  /// Wipes and empties the buffer.
  void clear() { truncate(0); }

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const std::uint8_t* data() const { return data_.get(); }
  [[nodiscard]] std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tonvik::dsp
