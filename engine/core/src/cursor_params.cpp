// The text-index parameters of a table: stop words, space characters and
// include characters, kept in a chain of parameter pages (type 4) of the
// index file that starts at the text index's parameter page.
//
// Layout, as a run of values: an i32 word count, then per word an i32
// length and the word's bytes, then an i32 length and the space
// characters, then an i32 length and the include characters (each set as
// its member characters in ascending order). A value never straddles two
// pages: one that does not fit before the end of a page's usable area
// (page size - 13) starts the next page of the chain.
//
// Saving is one change of the index file: when it fails part-way, every
// page it touched and the header items it moved are put back, so that no
// half-written chain stays in the cache.
#include <cstring>

#include "engine/core/data_cursor.h"
#include "engine/core/data_table.h"
#include "engine/core/fulltext_words.h"
#include "engine/core/src/cursor_internal.h"
#include "engine/support/engine_error.h"
#include "platform/core/byte_codec.h"

namespace korvex {

struct TDataCursor::ParamChain {
  PageRef page;
  size_t offset = 0;
};

namespace {

std::string EncodeLength(int64_t length) {
  std::string bytes(4, '\0');
  varnis::platform::EncodeFixed32(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(length));
  return bytes;
}

}  // namespace

void TDataCursor::EnsureParamBytes(ParamChain& chain, int64_t count) {
  const size_t usable = Index().UnitDataSize();
  if (count < 0 || static_cast<uint64_t>(count) > usable) RaiseCorrupt();
  if (chain.offset + static_cast<size_t>(count) <= usable) return;
  const int32_t next = chain.page->GetNextPage();
  if (next == 0) RaiseCorrupt();
  LoadPage(next, nullptr, chain.page);
  if (chain.page->GetPageType() != kPageParameter) RaiseCorrupt();
  chain.offset = 0;
}

void TDataCursor::ReserveParamBytes(ParamChain& chain, int64_t count) {
  const size_t usable = Index().UnitDataSize();
  if (count < 0 || static_cast<uint64_t>(count) > usable) RaiseCorrupt();
  if (chain.page && chain.offset + static_cast<size_t>(count) <= usable) return;
  const int32_t linked = chain.page ? chain.page->GetNextPage() : GetTextParamPage();
  if (linked != 0) {
    ChangePage(linked, chain.page);
    if (chain.page->GetPageType() != kPageParameter) RaiseCorrupt();
  } else {
    PageRef page;
    AllocatePage(page);
    page->SetPageType(kPageParameter);
    page->SetFullSize();
    page->SetNextPage(0);
    page->Dirty = true;
    const auto number = static_cast<int32_t>(page->Number);
    if (chain.page) {
      chain.page->SetNextPage(number);
      chain.page->Dirty = true;
    } else {
      SetTextParamPage(number);
    }
    page.Release();
    LoadPage(number, nullptr, chain.page);
  }
  chain.page->Dirty = true;
  chain.offset = 0;
}

void TDataCursor::WriteParamChain(const std::vector<std::string>& values) {
  ParamChain chain;
  for (const std::string& value : values) {
    ReserveParamBytes(chain, static_cast<int64_t>(value.size()));
    std::memcpy(chain.page->Data() + chain.offset, value.data(), value.size());
    chain.offset += value.size();
  }
}

void TDataCursor::SaveTextIndexParams() {
  if (!paramsDirty_) return;
  RequireLocal();
  CheckWritable();
  // Each length is cut to what one page holds.
  const size_t usable = Index().UnitDataSize() - 4;
  std::vector<std::string> values;
  const auto add = [&values, usable](std::string_view text) {
    const std::string_view cut = text.substr(0, usable);
    values.push_back(EncodeLength(static_cast<int64_t>(cut.size())));
    values.emplace_back(cut);
  };
  values.push_back(EncodeLength(stopWords_.Count()));
  for (const std::string& word : stopWords_.Items()) add(word);
  add(CharSetToString(spaceChars_));
  add(CharSetToString(includeChars_));

  WriteScope write(*this);
  const int32_t firstBefore = GetTextParamPage();
  {
    ChangeJournal journal(*this);
    try {
      WriteParamChain(values);
    } catch (...) {
      journal.Rollback();
      if (GetTextParamPage() != firstBefore) SetTextParamPage(firstBefore);
      throw;
    }
  }
  FlushBuffers(false, false, false, true, false);
  paramsDirty_ = false;
}

void TDataCursor::LoadTextIndexParamsLocal() {
  stopWords_.Clear();
  stopWords_.SetLocaleID(localeId_);
  spaceChars_.reset();
  includeChars_.reset();
  const int32_t first = GetTextParamPage();
  if (first == 0) {
    GetDefaultTextIndexParams(stopWords_, spaceChars_, includeChars_);
    paramsDirty_ = false;
    return;
  }
  ReadScope read(*this);
  ParamChain chain;
  LoadPage(first, nullptr, chain.page);
  if (chain.page->GetPageType() != kPageParameter) RaiseCorrupt();
  const auto readInt = [&]() {
    EnsureParamBytes(chain, 4);
    const auto value = static_cast<int32_t>(varnis::platform::DecodeFixed32(chain.page->Data() + chain.offset));
    chain.offset += 4;
    return value;
  };
  const auto readText = [&]() {
    const int32_t length = readInt();
    EnsureParamBytes(chain, length);
    std::string text(reinterpret_cast<const char*>(chain.page->Data() + chain.offset),
                     static_cast<size_t>(length));
    chain.offset += static_cast<size_t>(length);
    return text;
  };
  try {
    const int32_t count = readInt();
    if (count < 0) RaiseCorrupt();
    for (int32_t i = 0; i < count; ++i) stopWords_.Add(readText());
    spaceChars_ = StringToCharSet(readText());
    includeChars_ = StringToCharSet(readText());
  } catch (...) {
    stopWords_.Clear();
    spaceChars_.reset();
    includeChars_.reset();
    throw;
  }
  paramsDirty_ = false;
}

void TDataCursor::LoadTextIndexParams() {
  if (paramsLoaded_) return;
  if (IsRemote()) return LoadRemoteTextIndexParams();
  LoadTextIndexParamsLocal();
  paramsLoaded_ = true;
}

const TLocaleStringList& TDataCursor::GetStopWords() {
  LoadTextIndexParams();
  return stopWords_;
}

const CharSet& TDataCursor::GetSpaceChars() {
  LoadTextIndexParams();
  return spaceChars_;
}

const CharSet& TDataCursor::GetIncludeChars() {
  LoadTextIndexParams();
  return includeChars_;
}

void TDataCursor::SetTextIndexParams(const TLocaleStringList& stopWords, const CharSet& spaceChars,
                                     const CharSet& includeChars) {
  stopWords_.Clear();
  stopWords_.SetLocaleID(localeId_);
  for (const std::string& word : stopWords.Items()) stopWords_.Add(word);
  spaceChars_ = spaceChars;
  includeChars_ = includeChars;
  paramsLoaded_ = true;
  paramsDirty_ = true;
}

}  // namespace korvex
