/*
 * Turns a caught exception into text by rethrowing it and matching its type; a null payload, a
 * null C string or an unmatched type gives "unknown panic".
 */
#include "leafmill/panic_text.hpp"

namespace leafmill {

std::string panic_payload_text(const std::exception_ptr& payload) {
    if (!payload) return "unknown panic";
    try {
        std::rethrow_exception(payload);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const char* text) {
        return text ? text : "unknown panic";
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return "unknown panic";
    }
}

}  // namespace leafmill
