// The Mac's tools on Linux. Every tool that reaches Excel or the Mac's desktop is played by
// the stand-in `vantrio-excel`, which takes the tool's name as its first argument; the tools
// Linux has itself are used as they are.

#include <cstdlib>

#include "app/tools/tools.h"

namespace vantrio::tools {

Command command(Tool tool) {
  switch (tool) {
    case Tool::unzip: return {"/usr/bin/unzip", {}};
    case Tool::sh: return {"/bin/sh", {}};
    case Tool::date: return {"/bin/date", {}};
    default: break;
  }
  const char* chosen = std::getenv("VANTRIO_EXCEL");
  std::string program = chosen != nullptr && *chosen != '\0' ? chosen : VANTRIO_EXCEL_PATH;
  return {std::move(program), {std::string(name(tool))}};
}

}  // namespace vantrio::tools
