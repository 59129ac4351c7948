// Expression tokens: the node of every expression tree the engine handles.
//
// A filter expression of a cursor and every expression inside an SQL
// statement is held as a tree of TExpToken nodes. The parser creates the
// nodes, the verifier gives each its data type, size and scale, the filter
// optimiser annotates them, and the evaluator computes each node's value into
// the node's own value buffer. A node is also the unit of the serialised form
// in which expressions cross to and from a database server (exp_serialize.h
// walks whole trees; this header reads and writes one node record).
//
// Ownership: a tree owns every node below its root through `Left`, `Right`
// and the entries of `Arguments`. The links are plain pointers because
// `Assign` makes shallow copies that share operands with their model; whole
// trees are freed only by FreeExpression (exp_tree.h), never by a node's own
// destructor, which frees just the node's value buffer and argument list.
// `Parent`, `Source`, `Query` and `ValueSource` are borrowed references.
//
// Texts (`Text`, `Name`, `TableName`) are engine texts: Windows-1252 bytes.
//
// Threads: nodes carry no locks. A tree belongs to one filter or statement,
// used by one thread at a time; evaluation writes into the nodes' buffers, so
// a tree is never evaluated by two threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvex {

// ---- Node kinds ------------------------------------------------------------------
// The numbers travel in serialised trees; never renumber them.
inline constexpr uint8_t kTokenUnaryOperator = 1;           // NOT, unary minus/plus; Left
inline constexpr uint8_t kTokenBinaryOperator = 2;          // comparison, AND, OR, arithmetic; Left, Right
inline constexpr uint8_t kTokenCompareOperator = 3;         // optimiser's prefix / case-insensitive = or <>
inline constexpr uint8_t kTokenExtendedBinaryOperator = 4;  // LIKE, BETWEEN, IN (and NOT forms); Arguments
inline constexpr uint8_t kTokenColumnName = 5;              // column, "*", IN sub-query column
inline constexpr uint8_t kTokenConstantValue = 6;           // literal, NULL, TRUE, FALSE, parameter
inline constexpr uint8_t kTokenNone = 7;                    // never produced; only keeps the numbering
inline constexpr uint8_t kTokenFunctionName = 8;            // functions, aggregates, CASE lists; Arguments

// ---- Operator codes (kinds 1 to 4) -----------------------------------------------
inline constexpr uint8_t kOpEqual = 3;  // also IS NULL (with a NULL constant as Right)
inline constexpr uint8_t kOpNotEqual = 4;  // "<>" or "><"; also IS NOT NULL
inline constexpr uint8_t kOpGreater = 5;
inline constexpr uint8_t kOpLess = 6;
inline constexpr uint8_t kOpGreaterOrEqual = 7;
inline constexpr uint8_t kOpLessOrEqual = 8;
inline constexpr uint8_t kOpNot = 9;
inline constexpr uint8_t kOpAnd = 10;
inline constexpr uint8_t kOpOr = 11;
inline constexpr uint8_t kOpNegate = 15;     // unary minus
inline constexpr uint8_t kOpUnaryPlus = 16;  // unary plus
inline constexpr uint8_t kOpAdd = 17;        // "+" and "||": addition and concatenation
inline constexpr uint8_t kOpSubtract = 18;
inline constexpr uint8_t kOpMultiply = 19;
inline constexpr uint8_t kOpDivide = 20;
inline constexpr uint8_t kOpMod = 72;  // the operator MOD; same number as the function
inline constexpr uint8_t kOpLike = 28;
inline constexpr uint8_t kOpInList = 29;
inline constexpr uint8_t kOpInSubQuery = 30;
inline constexpr uint8_t kOpBetween = 33;
inline constexpr uint8_t kOpNotBetween = 34;
inline constexpr uint8_t kOpNotLike = 35;
inline constexpr uint8_t kOpNotInList = 36;
inline constexpr uint8_t kOpNotInSubQuery = 37;

// ---- Function codes (kind 8) -----------------------------------------------------
// Codes 0 to 2, 12 to 14, 103, 104 and above 109 are not assigned.
inline constexpr uint8_t kFuncSum = 21;
inline constexpr uint8_t kFuncRunSum = 22;
inline constexpr uint8_t kFuncCount = 23;
inline constexpr uint8_t kFuncMin = 24;
inline constexpr uint8_t kFuncMax = 25;
inline constexpr uint8_t kFuncAvg = 26;
inline constexpr uint8_t kFuncStdDev = 27;
inline constexpr uint8_t kFuncList = 109;
inline constexpr uint8_t kFuncUpper = 31;
inline constexpr uint8_t kFuncLower = 32;
inline constexpr uint8_t kFuncSubstring = 38;
inline constexpr uint8_t kFuncReplace = 39;
inline constexpr uint8_t kFuncPosition = 40;
inline constexpr uint8_t kFuncOccurs = 41;
inline constexpr uint8_t kFuncLTrim = 42;    // TRIM LEADING
inline constexpr uint8_t kFuncRTrim = 43;    // TRIM TRAILING
inline constexpr uint8_t kFuncAllTrim = 44;  // TRIM BOTH
inline constexpr uint8_t kFuncLength = 45;
inline constexpr uint8_t kFuncLeft = 46;
inline constexpr uint8_t kFuncRight = 47;
inline constexpr uint8_t kFuncRepeat = 48;
inline constexpr uint8_t kFuncConcat = 49;
inline constexpr uint8_t kFuncCast = 50;
// EXTRACT: one code per part.
inline constexpr uint8_t kFuncExtractYear = 51;
inline constexpr uint8_t kFuncExtractMonth = 52;
inline constexpr uint8_t kFuncExtractWeek = 53;
inline constexpr uint8_t kFuncExtractDay = 54;
inline constexpr uint8_t kFuncExtractDayOfWeek = 55;
inline constexpr uint8_t kFuncExtractDayOfYear = 56;
inline constexpr uint8_t kFuncExtractHour = 57;
inline constexpr uint8_t kFuncExtractMinute = 58;
inline constexpr uint8_t kFuncExtractSecond = 59;
inline constexpr uint8_t kFuncExtractMSecond = 60;
inline constexpr uint8_t kFuncYearsFromMSecs = 61;
inline constexpr uint8_t kFuncDaysFromMSecs = 62;
inline constexpr uint8_t kFuncHoursFromMSecs = 63;
inline constexpr uint8_t kFuncMinsFromMSecs = 64;
inline constexpr uint8_t kFuncSecsFromMSecs = 65;
inline constexpr uint8_t kFuncMSecsFromMSecs = 66;
inline constexpr uint8_t kFuncIf = 67;
inline constexpr uint8_t kFuncCoalesce = 68;
inline constexpr uint8_t kFuncIfNull = 69;
inline constexpr uint8_t kFuncAbs = 70;
inline constexpr uint8_t kFuncRound = 71;
inline constexpr uint8_t kFuncMod = 72;  // MOD(a, b); same number as the operator
inline constexpr uint8_t kFuncACos = 73;
inline constexpr uint8_t kFuncASin = 74;
inline constexpr uint8_t kFuncATan = 75;
inline constexpr uint8_t kFuncATan2 = 76;
inline constexpr uint8_t kFuncCeiling = 77;
inline constexpr uint8_t kFuncCos = 78;
inline constexpr uint8_t kFuncCot = 79;
inline constexpr uint8_t kFuncDegrees = 80;
inline constexpr uint8_t kFuncExp = 81;
inline constexpr uint8_t kFuncFloor = 82;
inline constexpr uint8_t kFuncLog = 83;
inline constexpr uint8_t kFuncLog10 = 84;
inline constexpr uint8_t kFuncPi = 85;
inline constexpr uint8_t kFuncPower = 86;
inline constexpr uint8_t kFuncRadians = 87;
inline constexpr uint8_t kFuncRand = 88;
inline constexpr uint8_t kFuncSign = 89;
inline constexpr uint8_t kFuncSin = 90;
inline constexpr uint8_t kFuncSqrt = 91;
inline constexpr uint8_t kFuncTan = 92;
inline constexpr uint8_t kFuncTruncate = 93;
inline constexpr uint8_t kFuncTextSearch = 94;
inline constexpr uint8_t kFuncTextOccurs = 95;
inline constexpr uint8_t kFuncLastAutoInc = 96;
inline constexpr uint8_t kFuncIdentCurrent = 97;
inline constexpr uint8_t kFuncCustom = 98;  // custom function; Text is the name it is found by
inline constexpr uint8_t kFuncCurrentDate = 99;
inline constexpr uint8_t kFuncCurrentTime = 100;
inline constexpr uint8_t kFuncCurrentTimestamp = 101;
inline constexpr uint8_t kFuncCurrentGuid = 102;
inline constexpr uint8_t kFuncNullIf = 105;
inline constexpr uint8_t kFuncCase = 106;
inline constexpr uint8_t kFuncCaseConditions = 107;  // the condition list of a CASE
inline constexpr uint8_t kFuncCaseResults = 108;     // the result list of a CASE

// ---- Limits ----------------------------------------------------------------------

// A node's value buffer is never smaller than this while it exists.
inline constexpr int32_t kTokenMinCapacity = 1024;
// Longest `Name` and `TableName` (short strings).
inline constexpr size_t kTokenShortTextMax = 255;
// Deepest tree the engine builds or accepts: the parser refuses expressions
// that would nest deeper and the reader of serialised trees refuses buffers
// that do, so every recursive walk over a tree stays well inside the stack.
// Depth counts nodes on the path from the root (a lone node has depth 1).
inline constexpr int32_t kExpMaxTreeDepth = 2048;

// A string value longer than this (in characters, without the terminating
// zero) does not fit a record's string field and is stored as a memo.
inline constexpr int32_t kTokenMaxFieldStringLength = 512;
// The record-field form of a memo value: 32-bit length, 32-bit reference.
inline constexpr int32_t kTokenMemoFieldSize = 8;

// ---- Borrowed objects a node refers to -------------------------------------------
// The engine's cursors and the SQL engine's queries and source tables derive
// from these so that a node can name them without this layer knowing them.
// A node never owns or frees them.

// What supplies a column's value: the filtered cursor or an SQL source table.
class TExpValueSource {
 public:
  virtual ~TExpValueSource() = default;
};

// The query (for filters: the cursor) whose parser made a node.
class TExpQueryOwner {
 public:
  virtual ~TExpQueryOwner() = default;
};

// The evaluator's sorted view of a long IN list of literal constants
// (exp_evaluator.cpp).
struct TExpInListLookup;

// ---- The node --------------------------------------------------------------------

class TExpToken {
 public:
  // Create: every field zero, a 1024-byte zeroed value buffer, no arguments.
  TExpToken();
  // Destroy: frees the value buffer and the argument list, not the argument
  // nodes, operands or referenced objects (FreeExpression frees a tree).
  ~TExpToken();

  // Nodes are copied only on purpose (Assign, CopyExpression).
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Fields, in the order the engine has always declared them. Those marked
  // "optimiser" are filled by the cursor's filter optimiser.

  std::string Text;               // source text of the node (operator, literal, name, ...)
  uint8_t Kind = 0;               // kTokenUnaryOperator .. kTokenFunctionName
  uint8_t Code = 0;               // kOp... or kFunc...; 0 for columns and constants
  uint8_t OptimizeLevel = 0;      // optimiser: 0 = not answerable from an index
  int32_t EstimatedRows = 0;      // optimiser
  int64_t EstimatedCost = 0;      // optimiser
  int32_t ChainDepth = 0;         // optimiser: depth inside a chain of ANDs
  std::string Name;               // column name, "*"; at most 255 characters
  int16_t FieldNo = 0;            // 1-based resolved column number; 0 while unresolved
  std::string TableName;          // qualifier of a column; at most 255 characters
  TExpValueSource* Source = nullptr;  // borrowed
  TExpQueryOwner* Query = nullptr;    // borrowed
  // The value in the engine's stored form for DataType (field_types.h).
  // Its size is the buffer's capacity (Capacity()); resize it only through
  // SetDataCapacity / SetDataSize. Invariant: Size <= Capacity().
  std::vector<uint8_t> Value;
  uint8_t IsNull = 0;             // 1 when the value is NULL
  uint8_t Overflow = 0;           // evaluator: a constant was clamped to a column's type
  int32_t PrefixLength = 0;       // compare operator: leading characters compared; 0 = all
  uint8_t CaseInsensitive = 0;    // compare operator: 1 = ignore case
  uint8_t Reserved = 0;           // always 0; copied, compared, serialised
  uint8_t DataType = 0;           // field type code; 0 = untyped (a bare NULL)
  uint8_t SubType = 0;            // field subtype code
  int32_t Size = 0;               // value size in bytes; strings count their zero
  uint8_t Scale = 0;              // BCD digits after the decimal point (0..4)
  int32_t Line = 0;               // 1-based position of the node's first character
  int32_t Column = 0;
  TExpToken* Parent = nullptr;       // borrowed; nil at the root
  TExpToken* Left = nullptr;         // owned through the tree
  TExpToken* Right = nullptr;        // owned through the tree
  TExpToken* ValueSource = nullptr;  // borrowed: expression whose value a constant copies
  // Argument nodes (entries may be nil); the list belongs to the node, the
  // nodes to the tree.
  std::vector<TExpToken*> Arguments;
  // Serialisation bookkeeping: absolute buffer offsets of the left subtree,
  // the right subtree and the first argument (0 = none), and the positions of
  // the item being written or read.
  int32_t LeftOffset = 0;
  int32_t RightOffset = 0;
  int32_t ArgumentsOffset = 0;
  int32_t WritePos = 0;
  int32_t ReadPos = 0;
  // Evaluator: the sorted view of this IN list's literal constants, made at
  // its first evaluation. SetArgument and verification drop it; it is never
  // copied, compared or serialised.
  std::shared_ptr<const TExpInListLookup> InListLookup;

  // ---- Value buffer ----

  // Bytes allocated for Value.
  int32_t Capacity() const { return static_cast<int32_t>(Value.size()); }
  // n <= 0 frees the buffer; 1..1024 makes it exactly 1024 bytes (growing or
  // shrinking); above 1024 grows it to n and never shrinks it. New bytes are
  // zero.
  void SetDataCapacity(int32_t n);
  // When n differs from Size: SetDataCapacity(n), then Size = n. Every part
  // of the system changes a node's size only through this.
  void SetDataSize(int32_t n);

  // ---- Arguments ----

  int32_t ArgumentCount() const { return static_cast<int32_t>(Arguments.size()); }
  // The i-th argument (from 0), or nil when i is outside the list.
  TExpToken* GetArgument(int32_t i) const;
  // Stores node at i, first growing the list with nil entries to i + 1.
  // A negative i is a programming error and changes nothing.
  void SetArgument(int32_t i, TExpToken* node);

  // ---- Copying and comparing ----

  // Every field of other except Line, Column, ValueSource, the three offsets
  // and the two positions. The value buffer gets other's capacity and bytes;
  // operands, parent and argument entries are copied as references (shallow).
  void Assign(const TExpToken& other);
  // Value buffer (capacity and bytes), IsNull, Overflow, DataType, SubType,
  // Size and Scale.
  void AssignValue(const TExpToken& other);
  // Kind, Code, Name (case-insensitive in the user's locale), TableName
  // (case-insensitive), PrefixLength, CaseInsensitive, Reserved, DataType,
  // SubType, Size and Scale agree and, for constants only, IsNull and the
  // first Size bytes of the values. FieldNo, positions and links are ignored.
  bool IsSameAs(const TExpToken& other) const;

  // ---- Record-field view ----
  // How the value is stored into a record: a string longer than 512
  // characters and any BLOB presents itself as a memo (type 3, subtype 22,
  // size 8) whose value is the pair (32-bit length = Size - 1, 32-bit
  // reference). Every other node presents its own type, subtype and size.
  //
  // A 32-bit field cannot hold an address on this platform, so the memo
  // reference is written as 0; whoever stores the memo takes its bytes from
  // FieldBytes() of the same node while the node is alive.
  bool IsMemoField() const;
  uint8_t GetFieldType() const;
  uint8_t GetFieldSubType() const;
  int32_t GetFieldSize() const;
  // Writes GetFieldSize() bytes to dest; never more than dest holds.
  void GetFieldValue(std::span<uint8_t> dest) const;
  // The bytes a memo view refers to (length Size - 1); for other nodes the
  // first Size bytes of the value.
  std::span<const uint8_t> FieldBytes() const;

  // ---- Serialised node record ----
  // A node is 19 items, each a 32-bit little-endian signed length n followed
  // by n bytes: text, kind, code, optimisation level, name, field number (2),
  // size (4), value (Size bytes), NULL flag, prefix length (4), case flag,
  // reserved, type, subtype, scale, left offset (4), right offset (4),
  // argument count (4), arguments offset (4). Not carried: TableName,
  // Overflow, the estimates, Line, Column and every link.

  // Bytes of this node's record: 111 + Text, Name and value lengths.
  int32_t StreamSize() const;
  // Writes the record at offset, growing buffer (zero-filled) as needed;
  // returns the offset after the record. Raises KORVEX_INTERNALLIMIT when the
  // record would end beyond the largest 32-bit offset.
  int32_t SaveToBuffer(std::vector<uint8_t>& buffer, int32_t offset);
  // Reads a record written at offset; returns the offset after it. The
  // buffer is outside input: an item that runs past the end, a fixed-width
  // item of another width, a negative length, a name longer than 255
  // characters, a value item whose length is not Size, or a negative
  // argument count or offset raises KORVEX_LOADSTREAMERROR naming the offset.
  // On failure the node holds whatever was read so far.
  int32_t LoadFromBuffer(std::span<const uint8_t> buffer, int32_t offset);

  // Item primitives. The writer grows buffer (zero-filled) to WritePos + 4 +
  // count, writes the length and bytes and advances WritePos.
  void WriteItem(std::vector<uint8_t>& buffer, int32_t count, const void* bytes);
  static int32_t ItemSize(int32_t n) { return n + 4; }
  // The length of the item at ReadPos, checked against what remains of the
  // buffer; does not advance.
  int32_t ReadItemLength(std::span<const uint8_t> buffer) const;
  // Reads the item at ReadPos into dest, whose size must equal the item's
  // length; advances ReadPos.
  void ReadItem(std::span<const uint8_t> buffer, std::span<uint8_t> dest);
  void SetWritePosition(int32_t position) { WritePos = position; }
  void SetReadPosition(int32_t position) { ReadPos = position; }
};

}  // namespace korvex
