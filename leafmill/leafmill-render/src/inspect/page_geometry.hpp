#pragma once
// A page record's visible box, display size and rotation from the renderer's page boxes.
#include <array>
#include <cstdint>
#include <string>

#include "leafmill/inspect/report.hpp"

namespace leafmill::inspect {

// Boxes as left, bottom, right, top.
struct PageBoxes {
    std::array<double, 4> media{};
    std::array<double, 4> crop{};
    float user_unit = 1;
    std::uint32_t quarter_turns = 0;
};

PageRecord make_page_record(const PageBoxes& boxes, std::string label);

// "Pdf17" gives "1.7": the name's digits joined by a point when there are exactly two.
std::string version_text(std::string_view version_name);

}  // namespace leafmill::inspect
