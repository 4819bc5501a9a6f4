#pragma once
// Running one page into a device: its content, then the appearances of its annotations.
#include <optional>
#include <string>
#include <string_view>

#include "document/page_tree.hpp"
#include "interp/interpreter.hpp"

namespace weft {

class PageRun {
public:
    PageRun(const RunContext& context, const PageInfo& page);
    // The page's own content streams.
    void run_content();
    // The normal appearances of the page's visible annotations, each mapped into its rectangle.
    // The caller may act on the device between the two calls.
    void run_annotations();
    bool has_annotations() const;
    bool cancelled() const { return interpreter_.cancelled(); }
    std::uint64_t content_bytes_read() const { return interpreter_.content_bytes_read(); }
    // Set when the run ran out of memory: it stopped there and runs nothing more.
    const std::optional<std::string>& failure() const { return failure_; }

private:
    // Runs `step`, turning an allocation failure into the run's failure.
    template <class Step>
    void guarded(Step&& step);
    void run_annotation_forms();

    RunContext context_;
    const PageInfo& page_;
    Interpreter interpreter_;
    std::optional<std::string> failure_;
};

inline constexpr std::string_view kPageOutOfMemory = "not enough memory to run the page";

// The matrix that maps a form's bounding box (after its own matrix) onto an annotation rectangle.
Matrix appearance_placement(const Rect& bbox, const Matrix& form_matrix, const Rect& rect);

}  // namespace weft
