#pragma once
// The weighted sums the course matcher and its module chooser share: every sum runs over words in
// bytewise order, in 32-bit floats.
#include <cstddef>
#include <string>
#include <vector>

#include "auto_import/course_matcher.hpp"

namespace tw::auto_import {

float weight(const IdfTable& idf, const std::string& word);
// √Σ weight² over the set's words.
float norm_of(const IdfTable& idf, const WordSet& set);
// Σ weight² over the file's words that `set` holds, divided by both norms; 0 when a norm is 0.
float cosine(const FileSide& file, const WordSet& set, float set_norm);
// Indexes ordered by value, highest first; equal values keep index order.
std::vector<std::size_t> ranked(const std::vector<float>& values);

}  // namespace tw::auto_import
