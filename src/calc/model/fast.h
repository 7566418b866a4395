#pragma once
// The arithmetic fast path of the run loop. Once per model, each step whose formula is made of
// numbers flowing through operators, comparisons, IF, SUM and AVERAGE over fixed cells is
// compiled into a short program over dense slots: its references, fixed in its text, are
// resolved to slots of the cell store once, its number literals are read once. A trial runs
// the program on a small stack of doubles, without recursion and without building values.
//
// The program computes exactly what the general evaluator computes, by the same rules (the
// outermost addition's cancellation near zero, 15-digit comparison, #NUM! for results that
// are not finite), or stops: whenever a cell it reads holds anything but a number (an empty
// cell, a text, an error, a refused cell), or a result would be an error, it gives up before
// placing anything and the step is evaluated the general way, which gives the exact value or
// refusal. Subtrees it does not compile (VLOOKUP, MOD, ...) are handed to the general
// evaluator as operands of its operators.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "calc/eval/lowered.h"
#include "calc/sheet/sheet.h"
#include "calc/value/value.h"

namespace calc::model {
struct Step;
}

namespace calc::fast {

enum class Code : std::uint8_t {
  Number,      // push x
  Read,        // push the number in slot a; stop when the slot holds anything else
  Add,         // flag 1: the formula's outermost, which cancels a residue near zero
  Sub,         // likewise
  Mul,
  Div,
  Pow,
  Neg,
  Percent,
  Compare,     // flag: the comparison operator; pushes 1 or 0
  JumpUnless,  // pops a condition; jumps to op a when it is 0
  // A comparison (flag: the operator) and the JumpUnless after it in one op: of the two
  // numbers on top, of the number on top and constant x, or of it and the number in slot b.
  JumpUnlessCompare,
  JumpUnlessCompareK,
  JumpUnlessCompareS,
  Jump,        // to op a
  // The aggregates push their number, or, with flag kAddsTo or kSubtractsFrom, take it as the
  // right operand of an addition or subtraction of the number on top (flag bit 1 and
  // kStores then as for Add).
  Sum,         // the numbers in blocks[a, a + b), row by row, as SUM reads its references
  Average,     // likewise, as AVERAGE does
  SumList,     // the numbers in the slots lists[a, a + b), listed in the order SUM reads them
  AverageList, // likewise, as AVERAGE does
  SumRun,      // the numbers in slots lists[a] + k * lists[a + 1], k < b: a list evenly spaced
  AverageRun,  // likewise, as AVERAGE does
  Mod,         // MOD of the two numbers on top
  ModK,        // MOD of the number on top and constant x
  ModSK,       // MOD of the number in slot a and constant x
  Lookup,      // VLOOKUP(top, table, column, FALSE): the first of the b keys of the column
               // blocks[a] equal to the number on top, then the value beside it in blocks[a + 1]
  // IF(the number in slot a compared (guard: the operator) with constant x, constants[b],
  // constants[b + 1]): the constant the comparison selects, pushed or, as an aggregate's
  // number, added to or subtracted from the number on top.
  SelectK,
  General,     // push general[a] evaluated the general way; stop when it is not a number
  // The binary operators with their right operand folded in: the number in slot a (stop when
  // the slot holds anything else), or the constant x. The flag as for Add and Sub. (The runs
  // Add to Div, AddS to DivK and AddSS to DivKS stay together and in order: the compiler
  // tests ranges of codes.)
  AddS,
  SubS,
  MulS,
  DivS,
  AddK,
  SubK,
  MulK,
  DivK,
  // The binary operators with both operands folded in: from slots a and b (SS), from slot a
  // and constant x (SK), from constant x and slot b (KS). They push their number; the flag
  // as for Add and Sub.
  AddSS,
  SubSS,
  MulSS,
  DivSS,
  AddSK,
  SubSK,
  MulSK,
  DivSK,
  AddKS,
  SubKS,
  MulKS,
  DivKS,
  // The number in slot a times x, then plus (flag bit 2 clear) or minus (set) constants[b],
  // that addition or subtraction the formula's outermost when flag bit 1 is set: a chain
  // link such as =A1*1.0001+1 in one op.
  MulAddK,
  // The end of a step's program: its number goes to slot a (a program run alone returns it).
  Store,
  // A step without a program: the run loop computes it the general way.
  Yield,
  // After the last step.
  End,
};

struct Op {
  // On an operator that gives its step's number: the number goes to the step's slot at once,
  // as a Store after it would place it.
  static constexpr std::uint8_t kStores = 0x80;
  // On an aggregate: its number is added to, or subtracted from, the number on top.
  static constexpr std::uint8_t kAddsTo = 0x04;
  static constexpr std::uint8_t kSubtractsFrom = 0x08;
  Code code = Code::End;
  std::uint8_t flag = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t guard = 0;  // for calls: 1 + the index of the binding to check; SelectK's comparison
  double x = 0;
};

// A call the program computes itself, with the function binding it was compiled for: a call
// bound elsewhere since (tests bind their own families) takes the general path.
struct Guard {
  const lowered::CallInfo* call = nullptr;
  const functions::Family* family = nullptr;
};

// The programs of one model's steps and the slots they read. Built once, shared read-only by
// every worker.
struct Programs {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  static constexpr std::size_t kMaxDepth = 32;

  // Every step's cell, then every cell a program reads: the dense part of each scratch's store.
  std::shared_ptr<const sheet::Sheet::Slots> slots;
  std::vector<std::uint32_t> step_slot;  // per step
  std::vector<std::uint32_t> begin;      // per step: its first op, or kNone for the general path
  // The ops of every step in model order, as one stream: each step's program ending in its
  // Store, or a Yield for a step without one; then End. `entry` gives each step's first op.
  std::vector<Op> ops;
  std::vector<std::uint32_t> entry;
  // The slots of small ranges that SumList and AverageList read, in the order they read them.
  std::vector<std::uint32_t> lists;
  // A fixed rectangle a program reads. Slots are numbered in cell order (sheet, column, row)
  // and every cell of a block has one, so each column of a block is a run of consecutive
  // slots: `bases[base + c]` is the slot of column c's first row.
  struct Block {
    value::Area cells;
    std::uint32_t base = 0;
  };
  std::vector<Block> blocks;
  std::vector<std::uint32_t> bases;
  std::vector<const lowered::Node*> general;
  std::vector<Guard> guards;  // one per call computed here (calls of a shared formula share one)
  std::vector<double> constants;  // second constants of fused ops
  // Whether some step reads through a dynamic reference (and so may be computed ahead of its
  // turn): the run loop then checks every step's stamp.
  bool dynamic = false;

  // The most cells without a slot yet that one program's fixed ranges may give one: each new
  // slot takes nine bytes in every scratch, so a range over that many empty or literal cells
  // stays with the general path, which reads only the cells the store holds. Cells slotted
  // already (formula cells, cells another program reads) cost nothing more and do not count.
  static constexpr std::uint64_t kMaxNewSlots = std::uint64_t{1} << 20;

  // `max_new_slots` is kMaxNewSlots but in tests, which meet the bound with small ranges.
  static std::shared_ptr<const Programs> build(const std::vector<model::Step>& steps, const sheet::SheetNames& names,
                                               std::uint64_t max_new_slots = kMaxNewSlots);
  // The number of steps with a program.
  std::size_t compiled() const;
  // Whether every call the programs compute is still bound as it was compiled. Checked once
  // per run; when it fails, each op checks its own call.
  bool bound() const;
  // What the programs and slots hold, in bytes (the per-scratch part is the slots' values).
  std::size_t bytes() const;
};

// Runs step i's program over the store: true with the step's number in `out`; false when the
// general path must compute the step. `general` evaluates a subtree the general way and gives
// its number, or nothing when it is not a number.
bool run(const Programs& programs, std::uint32_t step, const sheet::Sheet& cells,
         value::FnRef<std::optional<double>(const lowered::Node&)> general, double& out);

// Runs the stream of ops from step `first` on in one loop, placing each number in its step's
// slot (the whole of a program's result), until a step has no program or its program gives
// way; returns that step (the number of steps when all were computed). `bound` is
// `programs.bound()` for this run. `general` evaluates a subtree of step i the general way.
// For models in which no step reads through a dynamic reference, so that no step is computed
// ahead of its turn and none needs a stamp of its own.
std::uint32_t run_steps(const Programs& programs, std::uint32_t first, bool bound, sheet::Sheet& cells,
                        value::FnRef<std::optional<double>(std::uint32_t, const lowered::Node&)> general);

}  // namespace calc::fast
