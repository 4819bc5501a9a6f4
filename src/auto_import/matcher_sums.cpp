/*
 * Supplies word weights, set lengths, a similarity between a file and a word set, and a ranking of
 * scores. The order of summing matters because float addition rounds at each step: another order
 * could shift a score across a threshold.
 */
#include "auto_import/matcher_sums.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tw::auto_import {
namespace {

// Σ weight² over the file's words that `set` also holds, in bytewise order.
float shared_weight(const FileSide& file, const WordSet& set) {
  // squared_weights runs parallel to words.sorted: entry i belongs to word i.
  float sum = 0;
  for (std::size_t i = 0; i < file.words.sorted.size(); ++i)
    if (set.contains(file.words.sorted[i])) sum += file.squared_weights[i];
  return sum;
}

}  // namespace

float weight(const IdfTable& idf, const std::string& word) {
  const auto found = idf.weights.find(word);
  return found == idf.weights.end() ? idf.unseen : found->second;
}

float norm_of(const IdfTable& idf, const WordSet& set) {
  float sum = 0;
  for (const auto& word : set.sorted) sum += weight(idf, word) * weight(idf, word);
  return std::sqrt(sum);
}

// Shared word of weight 2, file weights 1 and 2, set holding just that word: 4 / (√5 · 2), about
// 0.89.
float cosine(const FileSide& file, const WordSet& set, float set_norm) {
  if (file.norm == 0 || set_norm == 0) return 0;
  return shared_weight(file, set) / (file.norm * set_norm);
}

std::vector<std::size_t> ranked(const std::vector<float>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  // The stable sort keeps ties in index order: 0.5, 0.8, 0.5 gives 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
  return order;
}

}  // namespace tw::auto_import
