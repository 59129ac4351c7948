// The expression node: value buffer, arguments, copying, comparison, the
// record-field view and the serialised node record.

#include "engine/expr/exp_token.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/support/engine_error.h"
#include "engine/support/field_types.h"
#include "engine/support/locale.h"
#include "platform/core/byte_codec.h"

namespace korvex {

namespace {

using varnis::platform::DecodeFixed16;
using varnis::platform::DecodeFixed32;
using varnis::platform::EncodeFixed16;
using varnis::platform::EncodeFixed32;

// Bytes of a node record besides its text, name and value: 19 length words
// and the fixed-width items.
constexpr int64_t kRecordOverhead = 19 * 4 + 35;
// SaveToBuffer writes 19 items, each behind a 4-byte length: 76 bytes. The fixed-width contents
// are nine single bytes, one 2-byte field number and six 4-byte integers: 35 more. Adding an item
// there means changing this sum and LoadFromBuffer as well.
static_assert(kRecordOverhead == 111);

constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();

// What a buffer can address with 32-bit offsets.
int64_t UsableLength(std::span<const uint8_t> buffer) {
  // Read positions are 32-bit, so bytes past that range are treated as if the buffer ended before
  // them.
  return std::min<int64_t>(static_cast<int64_t>(buffer.size()), kMaxOffset);
}

[[noreturn]] void RaiseMalformed(int64_t offset, std::string_view what) {
  const std::string message =
      "Invalid expression data at offset " + std::to_string(offset) + " (" + std::string(what) + ")";
  RaiseError(KORVEX_LOADSTREAMERROR, {.message = message});
}

}  // namespace

// A new node already holds a zeroed buffer of the minimum capacity, while Size is tracked apart
// from it; the length of Value therefore says nothing about the length of the value.
TExpToken::TExpToken() : Value(kTokenMinCapacity, 0) {}

// Left, Right and Arguments are plain pointers, so destroying a node does not destroy its
// children; whoever takes a tree apart has to free them.
TExpToken::~TExpToken() = default;

// ---- Value buffer ----------------------------------------------------------------

void TExpToken::SetDataCapacity(int32_t n) {
  if (n <= 0) {
    Value.clear();
    Value.shrink_to_fit();
  } else if (n <= kTokenMinCapacity) {
    const bool shrinking = Value.size() > static_cast<size_t>(kTokenMinCapacity);
    Value.resize(kTokenMinCapacity, 0);
    if (shrinking) Value.shrink_to_fit();
  } else if (static_cast<size_t>(n) > Value.size()) {
    Value.resize(static_cast<size_t>(n), 0);
  }
}

void TExpToken::SetDataSize(int32_t n) {
  // An unchanged size returns before the buffer is looked at, so this call does not restore a
  // buffer that was released or shrunk separately.
  if (n == Size) return;
  SetDataCapacity(n);
  Size = n;
}

// ---- Arguments -------------------------------------------------------------------

TExpToken* TExpToken::GetArgument(int32_t i) const {
  // A null result can mean an index out of range or an entry that is itself null; compare with
  // ArgumentCount() to tell them apart.
  if (i < 0 || i >= ArgumentCount()) return nullptr;
  return Arguments[static_cast<size_t>(i)];
}

void TExpToken::SetArgument(int32_t i, TExpToken* node) {
  assert(i >= 0 && "negative argument index");
  if (i < 0) return;
  // Gaps are filled with null entries: setting index 3 in an empty list gives three nulls and then
  // the node. A node that was in the slot before is overwritten, not freed.
  if (i >= ArgumentCount()) Arguments.resize(static_cast<size_t>(i) + 1, nullptr);
  Arguments[static_cast<size_t>(i)] = node;
  // A lookup kept from before could reflect the replaced entry. Code that writes to Arguments
  // directly does not pass through this reset.
  InListLookup.reset();
}

// ---- Copying and comparing -------------------------------------------------------

void TExpToken::Assign(const TExpToken& other) {
  // The copy is shallow: afterwards both nodes point to the same parent, children and arguments.
  // The caller has to replace or detach those links before the two are freed as separate trees.
  // The serialisation offsets are not copied.
  if (&other == this) return;
  Text = other.Text;
  Kind = other.Kind;
  Code = other.Code;
  OptimizeLevel = other.OptimizeLevel;
  EstimatedRows = other.EstimatedRows;
  EstimatedCost = other.EstimatedCost;
  ChainDepth = other.ChainDepth;
  Name = other.Name;
  FieldNo = other.FieldNo;
  TableName = other.TableName;
  Source = other.Source;
  Query = other.Query;
  Value = other.Value;
  IsNull = other.IsNull;
  Overflow = other.Overflow;
  PrefixLength = other.PrefixLength;
  CaseInsensitive = other.CaseInsensitive;
  Reserved = other.Reserved;
  DataType = other.DataType;
  SubType = other.SubType;
  Size = other.Size;
  Scale = other.Scale;
  Parent = other.Parent;
  Left = other.Left;
  Right = other.Right;
  Arguments = other.Arguments;
}

// Takes over the value with its type, size and null state, while kind, name and tree links stay as
// they are, so a node can receive a result without leaving its place in the tree.
void TExpToken::AssignValue(const TExpToken& other) {
  if (&other == this) return;
  Value = other.Value;
  IsNull = other.IsNull;
  Overflow = other.Overflow;
  DataType = other.DataType;
  SubType = other.SubType;
  Size = other.Size;
  Scale = other.Scale;
}

// Compares this node alone. Children and the number of arguments are not looked at, so comparing
// whole trees needs a walk around this call.
bool TExpToken::IsSameAs(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code || PrefixLength != other.PrefixLength ||
      CaseInsensitive != other.CaseInsensitive || Reserved != other.Reserved ||
      DataType != other.DataType || SubType != other.SubType || Size != other.Size ||
      Scale != other.Scale)
    return false;
  if (CompareShortText(Name, other.Name) != 0) return false;
  if (!SameTextIgnoringCase(TableName, other.TableName)) return false;
  // Value bytes matter for constants only; for other kinds the comparison is settled by the fields
  // above.
  if (Kind != kTokenConstantValue) return true;
  if (IsNull != other.IsNull) return false;
  // Bytes a buffer does not hold (a size set past a freed or shrunk buffer)
  // count as zero, so the comparison never reads outside either buffer.
  const size_t n = static_cast<size_t>(std::max<int32_t>(Size, 0));
  // With Size 4, a buffer holding just the bytes 1 and 0 equals one holding 1, 0, 0, 0.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = i < Value.size() ? Value[i] : 0;
    const uint8_t b = i < other.Value.size() ? other.Value[i] : 0;
    if (a != b) return false;
  }
  return true;
}

// ---- Record-field view -----------------------------------------------------------

bool TExpToken::IsMemoField() const {
  // The limit applies to Size - 1, so a string whose Size is one above the limit is still an
  // ordinary field and the next larger one becomes a memo.
  return DataType == kFieldBlob || (DataType == kFieldString && Size - 1 > kTokenMaxFieldStringLength);
}

// Type, subtype and size of the field view all depend on IsMemoField, so they change together for
// a long string, while the node's own DataType, SubType and Size keep describing the string.
uint8_t TExpToken::GetFieldType() const { return IsMemoField() ? kFieldBlob : DataType; }

uint8_t TExpToken::GetFieldSubType() const { return IsMemoField() ? kSubtypeMemo : SubType; }

int32_t TExpToken::GetFieldSize() const { return IsMemoField() ? kTokenMemoFieldSize : Size; }

// A view into Value, valid until that buffer is resized or replaced. It can be shorter than the
// size calls for, since missing bytes are not padded here as they are in GetFieldValue.
std::span<const uint8_t> TExpToken::FieldBytes() const {
  const int32_t wanted = IsMemoField() ? Size - 1 : Size;
  const size_t n = std::min(static_cast<size_t>(std::max<int32_t>(wanted, 0)), Value.size());
  return {Value.data(), n};
}

void TExpToken::GetFieldValue(std::span<uint8_t> dest) const {
  if (IsMemoField()) {
    uint8_t pair[kTokenMemoFieldSize] = {};
    // A memo field gives its length instead of its contents: a blob with Size 301 stores 300 in
    // the first four bytes. FieldBytes supplies the contents.
    EncodeFixed32(pair, static_cast<uint32_t>(std::max<int32_t>(Size - 1, 0)));
    // pair[4..7]: the reference stays 0 (see the header).
    std::memcpy(dest.data(), pair, std::min(dest.size(), sizeof pair));
    return;
  }
  // With Size 8, a destination of 10 bytes and 3 bytes held, 3 are copied, 5 are zeroed and the
  // last 2 stay untouched.
  const size_t wanted = std::min(static_cast<size_t>(std::max<int32_t>(Size, 0)), dest.size());
  const size_t held = std::min(wanted, Value.size());
  if (held > 0) std::memcpy(dest.data(), Value.data(), held);
  if (wanted > held) std::memset(dest.data() + held, 0, wanted - held);
}

// ---- Serialised node record ------------------------------------------------------

int32_t TExpToken::StreamSize() const {
  // Has to equal what SaveToBuffer writes, because the tree writer places the children behind this
  // size before the record itself exists. Text of 5, a name of 3 and a value of 4 bytes give 111 +
  // 12 = 123. The value counts by Size, not by the bytes held.
  const int64_t size = kRecordOverhead + static_cast<int64_t>(Text.size()) +
                       static_cast<int64_t>(std::min(Name.size(), kTokenShortTextMax)) +
                       std::max<int32_t>(Size, 0);
  if (size > kMaxOffset) RaiseError(KORVEX_INTERNALLIMIT);
  return static_cast<int32_t>(size);
}

void TExpToken::WriteItem(std::vector<uint8_t>& buffer, int32_t count, const void* bytes) {
  assert(count >= 0 && WritePos >= 0);
  const int64_t end = int64_t{WritePos} + 4 + count;
  if (end > kMaxOffset) RaiseError(KORVEX_INTERNALLIMIT);
  // The buffer grows but is not cut. Children are written before their parent, so a parent's
  // record usually fills a zeroed gap in front of bytes that must survive.
  if (buffer.size() < static_cast<size_t>(end)) buffer.resize(static_cast<size_t>(end), 0);
  EncodeFixed32(buffer.data() + WritePos, static_cast<uint32_t>(count));
  if (count > 0) std::memcpy(buffer.data() + WritePos + 4, bytes, static_cast<size_t>(count));
  WritePos = static_cast<int32_t>(end);
}

// Writes this one record; LeftOffset, RightOffset and ArgumentsOffset must already be set. The
// order of items is the format, and LoadFromBuffer reads them in the same order. Members not
// written here, such as TableName and the estimates, do not survive the trip.
int32_t TExpToken::SaveToBuffer(std::vector<uint8_t>& buffer, int32_t offset) {
  if (offset < 0 || int64_t{offset} + StreamSize() > kMaxOffset) RaiseError(KORVEX_INTERNALLIMIT);
  SetWritePosition(offset);

  auto writeByte = [&](uint8_t v) { WriteItem(buffer, 1, &v); };
  auto writeInt32 = [&](int32_t v) {
    uint8_t b[4];
    EncodeFixed32(b, static_cast<uint32_t>(v));
    WriteItem(buffer, 4, b);
  };

  const int32_t size = std::max<int32_t>(Size, 0);
  WriteItem(buffer, static_cast<int32_t>(Text.size()), Text.data());
  writeByte(Kind);
  writeByte(Code);
  writeByte(OptimizeLevel);
  // A name is a short string; a longer one would not read back.
  const int32_t nameLength = static_cast<int32_t>(std::min(Name.size(), kTokenShortTextMax));
  WriteItem(buffer, nameLength, Name.data());
  uint8_t fieldNo[2];
  EncodeFixed16(fieldNo, static_cast<uint16_t>(FieldNo));
  WriteItem(buffer, 2, fieldNo);
  writeInt32(size);
  // The size has just gone out as an item of its own and the value item must carry the same
  // length, since the reader refuses a record where they differ.
  if (static_cast<size_t>(size) <= Value.size()) {
    WriteItem(buffer, size, Value.data());
  } else {
    // The size runs past the buffer (set without SetDataSize): the missing
    // bytes go out as zeros so the record keeps its announced length.
    std::vector<uint8_t> padded(static_cast<size_t>(size), 0);
    std::copy(Value.begin(), Value.end(), padded.begin());
    WriteItem(buffer, size, padded.data());
  }
  writeByte(IsNull);
  writeInt32(PrefixLength);
  writeByte(CaseInsensitive);
  writeByte(Reserved);
  writeByte(DataType);
  writeByte(SubType);
  writeByte(Scale);
  writeInt32(LeftOffset);
  writeInt32(RightOffset);
  writeInt32(ArgumentCount());
  writeInt32(ArgumentsOffset);
  return WritePos;
}

// Checks the length word and the bytes it announces without moving ReadPos, so a caller can test
// the length before it allocates, and an error names the start of the item.
int32_t TExpToken::ReadItemLength(std::span<const uint8_t> buffer) const {
  const int64_t length = UsableLength(buffer);
  if (ReadPos < 0 || int64_t{ReadPos} + 4 > length) RaiseMalformed(ReadPos, "item runs past the end");
  const int32_t n = static_cast<int32_t>(DecodeFixed32(buffer.data() + ReadPos));
  if (n < 0) RaiseMalformed(ReadPos, "negative item length");
  if (int64_t{ReadPos} + 4 + n > length) RaiseMalformed(ReadPos, "item runs past the end");
  return n;
}

void TExpToken::ReadItem(std::span<const uint8_t> buffer, std::span<uint8_t> dest) {
  const int32_t n = ReadItemLength(buffer);
  // Fixed-width items must match exactly; accepting a shorter one would leave part of the
  // destination unset.
  if (static_cast<size_t>(n) != dest.size()) RaiseMalformed(ReadPos, "item of the wrong width");
  if (n > 0) std::memcpy(dest.data(), buffer.data() + ReadPos + 4, static_cast<size_t>(n));
  ReadPos += 4 + n;
}

// Fills the node as it reads, so a failure leaves it partly loaded. Child offsets are stored but
// not followed; DeserializeExpressionNode builds the subtrees from the returned position.
int32_t TExpToken::LoadFromBuffer(std::span<const uint8_t> buffer, int32_t offset) {
  SetReadPosition(offset);

  auto readByte = [&]() {
    uint8_t v = 0;
    ReadItem(buffer, {&v, 1});
    return v;
  };
  auto readInt32 = [&]() {
    uint8_t b[4];
    ReadItem(buffer, b);
    return static_cast<int32_t>(DecodeFixed32(b));
  };
  auto readText = [&](std::string& dest, size_t maxLength) {
    const int32_t n = ReadItemLength(buffer);
    if (static_cast<size_t>(n) > maxLength) RaiseMalformed(ReadPos, "name too long");
    dest.assign(reinterpret_cast<const char*>(buffer.data()) + ReadPos + 4, static_cast<size_t>(n));
    ReadPos += 4 + n;
  };

  readText(Text, std::numeric_limits<size_t>::max());
  Kind = readByte();
  Code = readByte();
  OptimizeLevel = readByte();
  readText(Name, kTokenShortTextMax);
  uint8_t fieldNo[2];
  ReadItem(buffer, fieldNo);
  FieldNo = static_cast<int16_t>(DecodeFixed16(fieldNo));

  // Reading moves ReadPos, so the start of the item is kept for the error message; offsetsAt and
  // countAt serve the same purpose.
  const int32_t sizeAt = ReadPos;
  const int32_t size = readInt32();
  if (size < 0) RaiseMalformed(sizeAt, "negative value size");
  // The value item must announce exactly Size bytes, and they must be there,
  // before the buffer is grown for them.
  if (ReadItemLength(buffer) != size) RaiseMalformed(ReadPos, "value length differs from its size");
  // SetDataCapacity is used because SetDataSize would skip an unchanged Size without making sure
  // that the buffer holds that many bytes, and the next read writes straight into it.
  SetDataCapacity(size);
  Size = size;
  ReadItem(buffer, {Value.data(), static_cast<size_t>(size)});

  IsNull = readByte();
  PrefixLength = readInt32();
  CaseInsensitive = readByte();
  Reserved = readByte();
  DataType = readByte();
  SubType = readByte();
  Scale = readByte();
  const int32_t offsetsAt = ReadPos;
  LeftOffset = readInt32();
  RightOffset = readInt32();
  const int32_t countAt = ReadPos;
  const int32_t count = readInt32();
  ArgumentsOffset = readInt32();
  if (LeftOffset < 0 || RightOffset < 0 || ArgumentsOffset < 0)
    RaiseMalformed(offsetsAt, "negative subtree offset");
  if (count < 0) RaiseMalformed(countAt, "negative argument count");
  // Every argument that is to follow takes a whole record, so a count the
  // rest of the buffer cannot hold is refused before the list is sized.
  if (count > 0) {
    // The tree reader takes an offset of 0 to mean no arguments, so a positive count with it would
    // leave the list full of null entries.
    if (ArgumentsOffset == 0) RaiseMalformed(countAt, "arguments without an offset");
    const int64_t remaining = UsableLength(buffer) - ReadPos;
    // A count of 10 needs at least 1110 bytes after this record. A null argument is no exception,
    // as it is written as an empty node's record.
    if (int64_t{count} * kRecordOverhead > remaining) RaiseMalformed(countAt, "argument count too large");
  }
  // The entries start as null, so a tree abandoned halfway holds no stray pointers when it is
  // freed.
  Arguments.assign(static_cast<size_t>(count), nullptr);
  return ReadPos;
}

}  // namespace korvex
