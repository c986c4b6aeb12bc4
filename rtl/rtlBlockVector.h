// A sequence with index access that inserts and erases in the middle in
// time independent of its length: the elements lie in blocks of at most
// MaxBlock, with the index of each block's first element beside them. An
// insert moves at most one block's elements and the block starts after it.
// Small sequences (one block) index without a search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace lumbro {

template <class T>
class TBlockVector {
 public:
  static constexpr size_t MaxBlock = 256;
  static constexpr size_t FirstBlockRoom = 8;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](size_t i) {
    const auto [b, k] = Locate(i);
    return blocks_[b][k];
  }
  const T& operator[](size_t i) const {
    const auto [b, k] = Locate(i);
    return blocks_[b][k];
  }

  // Inserts before position i (0 <= i <= size()).
  void insert(size_t i, T value) {
    if (blocks_.empty()) {
      // Most sequences stay short: their first elements go in without a
      // reallocation.
      blocks_.emplace_back().reserve(FirstBlockRoom);
    }
    const auto [b, k] = i == size_ ? std::pair<size_t, size_t>(blocks_.size() - 1, blocks_.back().size()) : Locate(i);
    std::vector<T>& block = blocks_[b];
    block.insert(block.begin() + static_cast<std::ptrdiff_t>(k), std::move(value));
    ++size_;
    for (size_t j = b + 1; j < starts_.size(); ++j) ++starts_[j];
    if (block.size() > MaxBlock) Split(b);
  }

  void push_back(T value) { insert(size_, std::move(value)); }

  // Erases position i (0 <= i < size()).
  void erase(size_t i) {
    const auto [b, k] = Locate(i);
    std::vector<T>& block = blocks_[b];
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(k));
    --size_;
    for (size_t j = b + 1; j < starts_.size(); ++j) --starts_[j];
    if (block.empty() && blocks_.size() > 1) {
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
      starts_.erase(starts_.begin() + static_cast<std::ptrdiff_t>(b));
    }
  }

  void clear() {
    blocks_.clear();
    starts_.clear();
    size_ = 0;
  }

  void swap(TBlockVector& other) noexcept {
    blocks_.swap(other.blocks_);
    starts_.swap(other.starts_);
    std::swap(size_, other.size_);
  }

  // Calls f on every element in order.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& block : blocks_)
      for (const T& item : block) f(item);
  }
  template <class F>
  void ForEach(F&& f) {
    for (auto& block : blocks_)
      for (T& item : block) f(item);
  }

 private:
  // Block and position in it of element i.
  std::pair<size_t, size_t> Locate(size_t i) const {
    if (blocks_.size() == 1) return {0, i};
    const size_t b = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), i) - starts_.begin()) - 1;
    return {b, i - starts_[b]};
  }

  void Split(size_t b) {
    if (starts_.empty()) starts_.push_back(0);
    std::vector<T>& block = blocks_[b];
    const size_t half = block.size() / 2;
    std::vector<T> tail(std::make_move_iterator(block.begin() + static_cast<std::ptrdiff_t>(half)),
                        std::make_move_iterator(block.end()));
    block.erase(block.begin() + static_cast<std::ptrdiff_t>(half), block.end());
    const size_t start = starts_[b] + half;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(tail));
    starts_.insert(starts_.begin() + static_cast<std::ptrdiff_t>(b + 1), start);
  }

  std::vector<std::vector<T>> blocks_;
  // Index of each block's first element; empty while there is one block
  // (its start is 0), so that a short sequence allocates once.
  std::vector<size_t> starts_;
  size_t size_ = 0;
};

}  // namespace lumbro
