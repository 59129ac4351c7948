// The application hooks of encryption, compression and full-text filtering,
// and the cipher context that encryption works with.
//
// A hook is a std::function; an empty one is "not set" and selects the
// built-in behaviour (Blowfish keyed with an MD5 digest, zlib, no filtering).
// The engine component (engine/components) sets a hook only while its event
// is assigned; whatever context the application needs is captured in the
// function.
//
// Memory handed across a hook is owned by value types (std::vector), so the
// receiving side never frees memory that another allocator made.
//
// Threads: hooks are set while the engine is inactive and called from any
// engine thread; a cipher context is used by one thread at a time (its owner
// serialises: a table password, a session, the server).
#pragma once

#include "engine/support/blowfish.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// A cipher context made by TDataEngine::CryptoInit. The built-in one holds a
// Blowfish context (4184 bytes); one made by the OnCryptoInit hook holds the
// hook's opaque bytes, which the block hooks receive back.
class TCipherContext {
 public:
  TCipherContext() = default;
  TCipherContext(TCipherContext&&) noexcept = default;
  TCipherContext& operator=(TCipherContext&&) noexcept = default;
  TCipherContext(const TCipherContext&) = delete;
  TCipherContext& operator=(const TCipherContext&) = delete;

  static TCipherContext FromBlowfish(std::unique_ptr<TBlowfishContext> context);
  static TCipherContext FromHookData(std::vector<uint8_t> data);

  // 0 for an empty context; 4184 for the built-in cipher; else the number
  // of bytes the hook made.
  size_t Size() const;
  bool Empty() const { return Size() == 0; }
  bool IsBuiltIn() const { return blowfish_ != nullptr; }

  // The built-in cipher's state, or null.
  TBlowfishContext* Blowfish() { return blowfish_.get(); }
  // A hook context's bytes (empty for the built-in cipher).
  std::vector<uint8_t>& HookData() { return hookData_; }

 private:
  std::unique_ptr<TBlowfishContext> blowfish_;
  std::vector<uint8_t> hookData_;
};

// OnCryptoInit (key, key length) -> the context bytes.
using TCryptoInitHook = std::function<std::vector<uint8_t>(const void* key, int keyLength)>;
// OnEncryptBlock / OnDecryptBlock: one 8-byte block in place.
using TCryptoBlockHook = std::function<void(std::vector<uint8_t>& context, uint8_t* block)>;
// OnCryptoReset: restart the chaining for the next buffer.
using TCryptoResetHook = std::function<void(std::vector<uint8_t>& context)>;
// OnCompress (input, input length, level 1..9) -> output.
using TCompressHook =
    std::function<std::vector<uint8_t>(const uint8_t* input, size_t inputLength, uint8_t level)>;
// OnDecompress (input, input length) -> output.
using TDecompressHook =
    std::function<std::vector<uint8_t>(const uint8_t* input, size_t inputLength)>;

// OnTextIndexFilter: may rewrite a whole text before it is cut into words.
using TTextIndexFilterHook = std::function<void(
    std::string_view tableName, std::string_view fieldName, std::string& textToIndex)>;
// OnTextIndexTokenFilter: may reject one word (include starts as true).
using TTextIndexTokenFilterHook =
    std::function<void(std::string_view tableName, std::string_view fieldName,
                       std::string_view textIndexToken, bool& include)>;

// The built-in compression and decompression (zlib stream format, window 15
// bits, memory level 8, default strategy). They raise 15001 / 15002.
std::vector<uint8_t> ZlibCompress(const void* input, size_t inputLength, uint8_t level);
// Decompression refuses (15002) input that is not exactly one complete zlib
// stream, and output beyond `maxOutput` bytes.
std::vector<uint8_t> ZlibDecompress(const void* input, size_t inputLength,
                                    size_t maxOutput = SIZE_MAX);

}  // namespace korvex
