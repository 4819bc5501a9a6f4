#pragma once
// One batch of analysed candidate files turned into found files: the ones the user already has, has
// dismissed or the service knows are dropped; the rest are matched to a course and module (locally,
// the service as second opinion), then imported at once when sure and automatic adding is on, or
// announced, listed and reported to the interface.
#include <vector>

#include "auto_import/analysis.hpp"
#include "auto_import/words.hpp"
#include "core/host.hpp"

namespace tw::auto_import {

// Files at or above this syllabus score, and PDFs of this many pages or more, are not course files.
inline constexpr std::uint32_t DETECTION_MAX_PDF_PAGES = 149;
// A file no course matches is still sent for classification when its best evidence reaches this.
inline constexpr float COURSE_EVIDENCE_FLOOR = 0.12f;

// Blocks for store reads and writes and several requests. Once another user's database is opened
// the batch stops before its next request or write.
void process_detections(Host& host, std::vector<FileAnalysis> batch, const DocFrequency& frequencies, bool enabled,
                        bool auto_add);

}  // namespace tw::auto_import
