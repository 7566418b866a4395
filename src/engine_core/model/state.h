#pragma once
// The problems reported about a model before and around a run, with every text the user
// sees for them: problems that block a run, warnings that let it go ahead, the message of a
// definition that cannot be used, and the cells where the engine and Excel disagree.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine_core::state {

// One cell where the engine's value and the value Excel last stored disagree.
struct Divergence {
  std::string workbook;
  std::string sheet;
  std::string cell;      // A1 text
  std::string excel;     // Excel's stored value as text
  std::string computed;  // the other side's value as text
  friend bool operator==(const Divergence&, const Divergence&) = default;
};

// The message of an assumption or forecast definition that cannot be used. It shows as the
// message alone.
struct DefinitionError {
  enum class Kind : std::uint8_t { Syntax = 0, Parameter = 1 };
  Kind kind = Kind::Syntax;
  std::string message;

  const std::string& display() const { return message; }
  friend bool operator==(const DefinitionError&, const DefinitionError&) = default;
};

// What the user can do about a blocking problem: press a button with this label, or look
// at a cell.
struct Action {
  struct Label {
    std::string text;
    friend bool operator==(const Label&, const Label&) = default;
  };
  struct Select {
    std::string workbook;
    std::string sheet;
    std::string cell;
    friend bool operator==(const Select&, const Select&) = default;
  };
  std::variant<Label, Select> v;
  friend bool operator==(const Action&, const Action&) = default;
};

// A problem that stops a run.
struct Blocked {
  struct UnreadPart {
    std::string workbook;
    std::string part;    // what could not be read
    std::string reason;  // the explanation
  };
  struct UnreadableWorkbook {
    bool certain = false;  // the requested calculation certainly reads the workbook
    std::string workbook;
    std::string reason;
  };
  struct UnreadableCell {
    bool formula = false;  // the formula could not be read (else the value)
    bool certain = false;  // the requested calculation certainly reads the cell
    std::string workbook;
    std::string sheet;
    std::string cell;
    std::string reason;
  };
  struct NotConnected {
    std::string workbook;  // the workbook whose current values are missing
    std::string reader;    // what reads it, such as "an assumption or forecast"
  };
  struct UnlistedSheet {
    std::size_t count = 0;  // cells received for the sheet
    std::string workbook;
    std::string sheet;
  };
  struct SuppliedTwice {
    std::string workbook;
  };
  struct NumberedLink {
    std::string workbook;
  };
  struct Loop {
    std::vector<std::string> members;
  };
  struct PendingRecalculation {};
  struct SameNameWorkbooks {
    std::size_t count = 0;
    std::string name;
  };
  struct Disagreement {
    std::size_t count = 0;                // every disagreeing cell
    std::vector<Divergence> divergences;  // the first ones found
  };
  struct FormulaNotComputable {
    bool unparsable = false;  // the formula could not be parsed (else evaluated)
    bool certain = false;
    std::string reason;
    std::string workbook;
    std::string sheet;
    std::string cell;
  };
  struct InvalidDefinition {
    std::string workbook;
    std::string sheet;
    std::string cell;
    DefinitionError error;
  };
  struct NoForecast {};
  struct NoAssumptions {};

  using Kind = std::variant<UnreadPart, UnreadableWorkbook, UnreadableCell, NotConnected, UnlistedSheet, SuppliedTwice,
                            NumberedLink, Loop, PendingRecalculation, SameNameWorkbooks, Disagreement,
                            FormulaNotComputable, InvalidDefinition, NoForecast, NoAssumptions>;
  Kind v;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }

  std::string title() const;
  std::string explanation() const;
  std::string detail() const;
  std::optional<Action> action() const;
};

// A problem that lets a run go ahead.
struct Warning {
  struct CalculationsDiffer {
    std::vector<Divergence> divergences;
    std::size_t count = 0;
  };
  // The computed text of each divergence is the value the definition specifies.
  struct DefinitionValuesDiffer {
    std::vector<Divergence> divergences;
    std::size_t count = 0;
  };
  struct CachedValues {
    std::string workbook;  // a workbook that is not open
    std::size_t count = 0;
  };
  struct AssumptionNotRead {
    std::string workbook;
    std::string sheet;
    std::string cell;
    std::string name;  // may be empty
  };
  struct PendingRecalculation {};
  struct ClosedWorkbooks {
    std::vector<std::string> workbooks;
  };
  struct LotusSheets {
    std::vector<std::string> sheets;
  };

  using Kind = std::variant<CalculationsDiffer, DefinitionValuesDiffer, CachedValues, AssumptionNotRead,
                            PendingRecalculation, ClosedWorkbooks, LotusSheets>;
  Kind v;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }

  std::string title() const;
  std::string explanation() const;
  std::string detail() const;
};

// "", "A", "A and B", "A, B and C".
std::string join_and(const std::vector<std::string>& items);

}  // namespace engine_core::state
