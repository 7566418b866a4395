#pragma once
// The further financial functions.

#include "calc/eval/routes.h"

#include <string_view>

namespace calc::financial_extra {

}  // namespace calc::financial_extra
