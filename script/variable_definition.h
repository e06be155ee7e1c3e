#pragma once
// One entry of the variable definitions file (kvv.kbn), as the loader parsed it.
#include <cstdint>
#include <vector>

#include "base/reader.h"

namespace kv {

struct VariableDefinition {
    std::uint8_t scope = 0;        // 1 or 3: applied at start; 2: when its script body first loads
    std::uint8_t classByte = 0;
    std::uint16_t scriptNumber = 0;
    std::uint16_t variableId = 0;
    std::uint8_t valueType = 0;    // 1 integer, 2 real, 3 string; others: no initial value
    std::vector<std::uint32_t> dimensions;
    std::int64_t intValue = 0;
    double realValue = 0.0;
    Bytes textExpression;          // type 3: a string expression, pointing into the kept file image
};

}  // namespace kv
