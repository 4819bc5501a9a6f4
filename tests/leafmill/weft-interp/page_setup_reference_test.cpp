// What a page is before and around its content, drawn here and by the reference tools: its boxes
// when they enclose nothing, content streams that cut an object between them, and annotations
// after content that leaves its graphics state unbalanced.
#include <gtest/gtest.h>

#include "reference_agreement.hpp"

namespace {

using namespace weft::test;

// A page whose content fills it red and draws a blue square at (20, 20), with its boxes and those
// of its parent node.
std::string boxed_page(const std::string& page_boxes, const std::string& parent_boxes = "") {
    // Positions in this list give the object numbers the entries refer to, so the content stream
    // must stay fourth. The red fill reaches 2000 units each way, far past the boxes the cases
    // name, so the extent of the red shows which box was chosen and the blue square shows where
    // its origin lies.
    return leafmill_test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 " + parent_boxes + " >>",
                                            "<< /Type /Page /Parent 2 0 R " + page_boxes + " /Contents 4 0 R >>",
                                            stream_object("1 0 0 rg 0 0 2000 2000 re f 0 0 1 rg 20 20 60 60 re f")});
}

// Both box strings are spliced unchanged into a dictionary: an empty `page_boxes` gives a page
// with no box entry, and `parent_boxes` goes on the /Pages node, from which a page can inherit its
// media box.
struct BoxCase {
    const char* name;
    std::string page_boxes, parent_boxes;
    Agreement agreement;
};

TEST(PageSetupReference, BoxesThatEncloseNothingFallBackToTheOtherBoxOrTheDefaultSize) {
    const BoxCase cases[] = {
        {"zero-area media box", "/MediaBox [0 0 0 0]", "", Agreement::WithBoth},
        {"zero-area media box under a crop box", "/MediaBox [0 0 0 0] /CropBox [0 0 100 150]", "", Agreement::WithBoth},
        {"empty media box array under a crop box", "/MediaBox [] /CropBox [0 0 100 150]", "", Agreement::WithBoth},
        {"no media box", "", "", Agreement::WithBoth},
        {"zero-width media box", "/MediaBox [0 0 0 200]", "", Agreement::WithEither},
        {"zero-area crop box", "/MediaBox [0 0 200 200] /CropBox [50 50 50 50]", "", Agreement::WithEither},
        {"zero-area media box over an inherited one", "/MediaBox [0 0 0 0]", "/MediaBox [0 0 100 100]", Agreement::WithEither},
    };
    for (const auto& c : cases) expect_agreement(c.name, boxed_page(c.page_boxes, c.parent_boxes), kPlainPageLimit, c.agreement);
}

// A page whose /Contents is an array of `parts`, with a standard font as /F1.
std::string page_of_parts(const std::vector<std::string>& parts) {
    std::string contents;
    // The third entry is held open for the page dictionary, which needs the numbers of the parts
    // and the font.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", ""};
    for (const auto& part : parts) {
        // Taken before the push, so the number is that of the part about to be added: the first
        // part becomes object 4.
        contents += std::to_string(objects.size() + 1) + " 0 R ";
        objects.push_back(stream_object(part));
    }
    // Must run before the font is pushed, since size() + 1 names the font: with two parts the list
    // holds 5 objects and the font is object 6.
    objects[2] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents [" + contents + "] /Resources << /Font << /F1 " +
                 std::to_string(objects.size() + 1) + " 0 R >> >> >>";
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    return leafmill_test::pdf_from_objects(objects);
}

TEST(PageSetupReference, AnObjectCutBetweenContentStreamsGoesOnInTheNext) {
    // The image of 2 x 2 RGB pixels needs 12 bytes; the first stream gives 6 of them, one row, and
    // the second the rest.
    const struct {
        const char* name;
        std::vector<std::string> parts;
        Agreement agreement;
    } cases[] = {
        {"literal string", {"BT /F1 40 Tf 20 100 Td (Hel", "lo) Tj ET"}, Agreement::WithBoth},
        {"hexadecimal string", {"BT /F1 40 Tf 20 100 Td <48656C", "6C6F> Tj ET"}, Agreement::WithBoth},
        {"array over three streams", {"BT /F1 40 Tf 20 100 Td [(He) -100", " (l", "lo)] TJ ET"}, Agreement::WithBoth},
        {"inline image data", {"q 100 0 0 100 50 50 cm BI /W 2 /H 2 /CS /RGB /BPC 8 /F /AHx ID FF0000 00FF00", " 0000FF 000000> EI Q"},
         Agreement::WithEither},
    };
    for (const auto& c : cases) expect_agreement(c.name, page_of_parts(c.parts), kPlainPageLimit, c.agreement);
}

TEST(PageSetupReference, AnnotationsStartFromThePagesInitialGraphicsState) {
    // Order matters: the annotation is object 5, as /Annots names it, and its appearance object 6.
    // /Rect and /BBox are both 80 units square, so the appearance is moved to (100, 100) unscaled.
    const std::vector<std::string> annotation = {
        "<< /Type /Annot /Subtype /Square /Rect [100 100 180 180] /F 4 /AP << /N 6 0 R >> >>",
        stream_object("0 0 1 rg 0 0 80 80 re f", "/Type /XObject /Subtype /Form /BBox [0 0 80 80]")};
    // State carried over would lose the blue square: it lies outside the 10-unit clip, and the
    // matrix would shift it by 500. In the last case undoing the open q alone is not enough, as
    // the doubled scale and the clip, 20 page units wide, were set before it.
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"a clip left without q", "1 0 0 rg 0 0 10 10 re W n 0 0 200 200 re f"},
        {"a matrix left in force", "1 0 0 rg 0 0 20 20 re f 1 0 0 1 500 500 cm"},
        {"a clip and a matrix under an open q", "2 0 0 2 0 0 cm 0 0 10 10 re W n 1 0 0 rg 0 0 200 200 re f q 0 0 5 5 re W n"},
    };
    for (const auto& c : cases) expect_agreement(c.name, one_page_file(c.content, "/Annots [5 0 R]", annotation), kPlainPageLimit,
                                                 Agreement::WithBoth);
}

}  // namespace
