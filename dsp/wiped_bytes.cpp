/*
 * Implements a buffer of fixed capacity. Its storage is allocated uninitialised, appends copy
 * bytes into it, and truncate overwrites every released byte with OPENSSL_cleanse. clear, the
 * destructor and move assignment all go through truncate. Moving hands the storage over and leaves
 * the source with zero size and capacity, so later wiping on the source touches nothing.
 */
#include "dsp/wiped_bytes.h"

#include <openssl/crypto.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace tonvik::dsp {

WipedBytes::WipedBytes(std::size_t capacity)
    : data_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity)), capacity_(capacity) {}

WipedBytes::~WipedBytes() { clear(); }

WipedBytes::WipedBytes(WipedBytes&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

WipedBytes& WipedBytes::operator=(WipedBytes&& other) noexcept {
  if (this != &other) {
    // The current contents are wiped before the storage is replaced, because the old array is then
    // freed by the unique_ptr assignment.
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void WipedBytes::append(std::span<const std::uint8_t> bytes) {
  // Comparing against the remaining room avoids overflowing size_ + bytes.size(). For example,
  // with capacity 16 and size 10, appending 7 bytes throws.
  if (bytes.size() > capacity_ - size_) throw std::length_error("WipedBytes capacity");
  // An empty append skips memcpy, so a default-built buffer with null storage can take empty
  // spans.
  if (!bytes.empty()) std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
}

void WipedBytes::truncate(std::size_t size) {
  // A size at or above the current one changes nothing; truncate never grows the buffer.
  if (size >= size_) return;
  OPENSSL_cleanse(data_.get() + size, size_ - size);
  size_ = size;
}

}  // namespace tonvik::dsp
