#pragma once
// Two pages drawing one image whose colour space is a name of the resources, from contexts that
// name it red and blue.
#include <string>

#include "leafmill/pdf_from_objects.hpp"

namespace weft::test {

inline std::string named_space_stream(const std::string& data, const std::string& entries) {
    return "<< /Length " + std::to_string(data.size()) + " " + entries + " >>\nstream\n" + data + "\nendstream";
}

inline const std::string kRed = "[/Indexed /DeviceRGB 1 <FF0000FF0000>]", kBlue = "[/Indexed /DeviceRGB 1 <0000FF0000FF>]";

// Two pages: the first names /CS0 red and draws with `first` (the image /I, object 7, and the form
// /F, object 8, whose own resources name /CS0 blue); the second names /CS0 blue and draws `second`.
inline std::string two_context_file(const std::string& first, const std::string& second) {
    const std::string image = named_space_stream(std::string(16 * 16, '\0'), "/Type /XObject /Subtype /Image /Width 16 /Height 16 /ColorSpace /CS0 /BitsPerComponent 8");
    const std::string form = named_space_stream("q 60 0 0 60 120 120 cm /I Do Q", "/Type /XObject /Subtype /Form /BBox [0 0 200 200] "
                                                                          "/Resources << /ColorSpace << /CS0 " + kBlue + " >> /XObject << /I 7 0 R >> >>");
    const auto page = [](const std::string& space, int content) {
        return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + std::to_string(content) +
               " 0 R /Resources << /ColorSpace << /CS0 " + space + " >> /XObject << /I 7 0 R /F 8 0 R >> >> >>";
    };
    return leafmill_test::pdf_from_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>", page(kRed, 5),
                                            page(kBlue, 6), named_space_stream(first, ""), named_space_stream(second, ""), image, form});
}

inline const std::string kOnPage = "q 60 0 0 60 20 20 cm /I Do Q\n", kInForm = "/F Do\n";

}  // namespace weft::test
