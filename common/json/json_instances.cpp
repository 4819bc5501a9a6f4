/*
 * Emits the one shared definition of the JSON template instances.
 */
#include "json/json.hpp"

TW_JSON_INSTANCES()
