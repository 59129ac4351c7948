// Encryption and compression of the engine object: the application's hook
// when one is set, else Blowfish and zlib; the full-text word rules with the
// engine's text-index hooks.

#include "engine/core/engine_hooks.h"

#include "engine/core/engine.h"
#include "engine/support/engine_error.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace korvex {

// ---- Cipher context --------------------------------------------------------

TCipherContext TCipherContext::FromBlowfish(std::unique_ptr<TBlowfishContext> context) {
  // A context carries either a Blowfish state or a hook's bytes, never both. Which one is set
  // decides who can work with it later.
  TCipherContext result;
  result.blowfish_ = std::move(context);
  return result;
}

TCipherContext TCipherContext::FromHookData(std::vector<uint8_t> data) {
  TCipherContext result;
  result.hookData_ = std::move(data);
  return result;
}

size_t TCipherContext::Size() const {
  // The built-in state has a fixed size; a hook's context is as large as the bytes the hook
  // returned.
  return blowfish_ ? kBlowfishContextSize : hookData_.size();
}

namespace {

// A context made by a hook that has since been removed cannot be served by
// the built-in cipher; going on would leave data unencrypted that the caller
// believes encrypted.
TBlowfishContext& BuiltInCipher(TCipherContext& context) {
  TBlowfishContext* blowfish = context.Blowfish();
  if (!blowfish) {
    throw std::logic_error("cipher context was not made by the built-in cipher");
  }
  return *blowfish;
}

// Resets the chain when a buffer operation ends, however it ends.
class ChainResetGuard {
 public:
  ChainResetGuard(TDataEngine& engine, TCipherContext& context)
      : engine_(engine), context_(context) {}
  // Destructors are noexcept by default, so noexcept(false) is needed for a failed reset to reach
  // the caller after a normal end. While another exception is unwinding, a second one leaving here
  // would terminate the program, so it is swallowed.
  ~ChainResetGuard() noexcept(false) {
    if (std::uncaught_exceptions() > 0) {
      try {
        engine_.CryptoReset(context_);
      } catch (...) {
        // The first failure is the one the caller hears of.
      }
    } else {
      engine_.CryptoReset(context_);
    }
  }
  // A copy would reset the chain a second time, at the end of its own scope.
  ChainResetGuard(const ChainResetGuard&) = delete;
  ChainResetGuard& operator=(const ChainResetGuard&) = delete;

 private:
  // Both are references, so the engine and the context must outlive the guard.
  TDataEngine& engine_;
  TCipherContext& context_;
};

}  // namespace

// ---- Encryption -------------------------------------------------------------

TCipherContext TDataEngine::CryptoInit(const void* key, int keyLength) {
  // Checked before the cast to size_t below, where a negative length would turn into a huge one.
  // The check holds for hooks too.
  if (keyLength < 1) throw std::invalid_argument("CryptoInit needs a key");
  // The context then holds only what the hook returned. The block and reset hooks have to be set
  // along with this one, because the built-in cipher refuses such a context.
  if (onCryptoInit_) return TCipherContext::FromHookData(onCryptoInit_(key, keyLength));
  auto blowfish = std::make_unique<TBlowfishContext>();
  BlowfishInit(*blowfish, key, static_cast<size_t>(keyLength));
  return TCipherContext::FromBlowfish(std::move(blowfish));
}

void TDataEngine::EncryptBlock(TCipherContext& context, uint8_t* block) {
  if (onEncryptBlock_) {
    onEncryptBlock_(context.HookData(), block);
    return;
  }
  // Input and output are the same eight bytes. CBC mixes in the previous encrypted block, so the
  // result depends on the blocks handled since the last reset.
  BlowfishEncryptCBC(BuiltInCipher(context), block, block);
}

void TDataEngine::DecryptBlock(TCipherContext& context, uint8_t* block) {
  if (onDecryptBlock_) {
    onDecryptBlock_(context.HookData(), block);
    return;
  }
  // Blocks must come in the order in which they were encrypted, starting from a reset chain;
  // otherwise the wrong previous block is mixed in.
  BlowfishDecryptCBC(BuiltInCipher(context), block, block);
}

void TDataEngine::CryptoReset(TCipherContext& context) {
  if (onCryptoReset_) {
    onCryptoReset_(context.HookData());
    return;
  }
  // Puts the chain back to its start, so that the next buffer can be decrypted without the one
  // before it.
  BlowfishResetChain(BuiltInCipher(context));
}

void TDataEngine::EncryptBuffer(TCipherContext& context, void* buffer, size_t length) {
  ChainResetGuard reset(*this, context);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Works in place on whole 8-byte blocks. A length of 20 gives two blocks, bytes 0 to 15, and
  // bytes 16 to 19 stay as they are.
  for (size_t block = 0; block < length / 8; ++block) EncryptBlock(context, bytes + block * 8);
}

void TDataEngine::DecryptBuffer(TCipherContext& context, void* buffer, size_t length) {
  ChainResetGuard reset(*this, context);
  auto* bytes = static_cast<uint8_t*>(buffer);
  // Uses the same block count as EncryptBuffer, so a tail that was left alone there is left alone
  // here.
  for (size_t block = 0; block < length / 8; ++block) DecryptBlock(context, bytes + block * 8);
}

// An empty hook brings the built-in routine back. These setters take no lock, so hooks belong in
// place before other threads use the engine.
void TDataEngine::SetOnCryptoInit(TCryptoInitHook hook) { onCryptoInit_ = std::move(hook); }
void TDataEngine::SetOnEncryptBlock(TCryptoBlockHook hook) { onEncryptBlock_ = std::move(hook); }
void TDataEngine::SetOnDecryptBlock(TCryptoBlockHook hook) { onDecryptBlock_ = std::move(hook); }
void TDataEngine::SetOnCryptoReset(TCryptoResetHook hook) { onCryptoReset_ = std::move(hook); }
void TDataEngine::SetOnCompress(TCompressHook hook) { onCompress_ = std::move(hook); }
void TDataEngine::SetOnDecompress(TDecompressHook hook) { onDecompress_ = std::move(hook); }

void TDataEngine::SetOnTextIndexFilter(TTextIndexFilterHook hook) {
  onTextIndexFilter_ = std::move(hook);
}
void TDataEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterHook hook) {
  onTextIndexTokenFilter_ = std::move(hook);
}

std::string TDataEngine::DoTextIndexFilter(std::string_view tableName, std::string_view fieldName,
                                           std::string_view text) const {
  // The namespace has to be spelled out, because inside the class the plain name finds this member
  // first.
  return korvex::DoTextIndexFilter(onTextIndexFilter_, tableName, fieldName, text);
}

bool TDataEngine::DoTextIndexTokenFilter(std::string_view tableName, std::string_view fieldName,
                                         std::string_view word) const {
  return korvex::DoTextIndexTokenFilter(onTextIndexTokenFilter_, tableName, fieldName, word);
}

void TDataEngine::ExtractWords(std::string_view tableName, std::string_view fieldName,
                               bool wildcard, bool counting, const CharSet& includeChars,
                               const CharSet& spaceChars, TTextWordList& words,
                               std::string_view text) const {
  // Spaces go before included characters here, the reverse of this method's own parameters. Both
  // are CharSet, so the compiler would not notice a swap. Only the token hook takes part; a caller
  // that wants the text filter applies DoTextIndexFilter to the text first.
  SplitTextIntoWords(onTextIndexTokenFilter_, tableName, fieldName, text, words, spaceChars,
                     includeChars,
                     counting ? TTextWordNumbers::kCounts : TTextWordNumbers::kPositions,
                     wildcard);
}

void TDataEngine::GetDefaultTextIndexParams(TLocaleStringList& stopWords, CharSet& spaceChars,
                                            CharSet& includeChars) {
  korvex::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
}

// ---- Compression ------------------------------------------------------------

namespace {

// zlib counts in uInt; larger buffers are fed in pieces.
constexpr size_t kZlibPiece = std::numeric_limits<uInt>::max();

// Frees zlib's state on each way out, also when RaiseError throws from the middle of the loop. The
// flag is set only after a successful init, so a failed one is not ended.
class DeflateStream {
 public:
  DeflateStream() = default;
  ~DeflateStream() {
    if (initialised) deflateEnd(&stream);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  // Zeroed, which leaves the allocator fields null and makes zlib use its default allocator.
  z_stream stream{};
  bool initialised = false;
};

// The same ownership as DeflateStream, for the decompressing side.
class InflateStream {
 public:
  InflateStream() = default;
  ~InflateStream() {
    if (initialised) inflateEnd(&stream);
  }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;
  z_stream stream{};
  bool initialised = false;
};

}  // namespace

std::vector<uint8_t> ZlibCompress(const void* input, size_t inputLength, uint8_t level) {
  DeflateStream deflater;
  // Levels 0 to 9 are accepted. Window size 15 writes the zlib header that inflateInit in
  // ZlibDecompress expects.
  if (level > 9 ||
      deflateInit2(&deflater.stream, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    RaiseError(KORVEX_COMPRESS);
  }
  deflater.initialised = true;

  // The bound normally holds the whole result at once. The growth in the loop serves lengths that
  // do not fit uLong; its extra 64 also lets an empty buffer grow.
  std::vector<uint8_t> output(deflateBound(&deflater.stream, static_cast<uLong>(inputLength)));
  const auto* in = static_cast<const uint8_t*>(input);
  size_t consumed = 0;
  size_t produced = 0;
  for (;;) {
    const size_t inPiece = std::min(inputLength - consumed, kZlibPiece);
    if (produced == output.size()) output.resize(output.size() * 2 + 64);
    const size_t outPiece = std::min(output.size() - produced, kZlibPiece);
    deflater.stream.next_in = const_cast<Bytef*>(in + consumed);
    deflater.stream.avail_in = static_cast<uInt>(inPiece);
    // Set anew each round, since a resize may have moved the buffer.
    deflater.stream.next_out = output.data() + produced;
    deflater.stream.avail_out = static_cast<uInt>(outPiece);
    // Once true this stays true, as zlib requires: after the first Z_FINISH the calls must go on
    // with it until Z_STREAM_END. Empty input is the last piece at once and still gives a complete
    // stream.
    const bool last = consumed + inPiece == inputLength;
    const int status = deflate(&deflater.stream, last ? Z_FINISH : Z_NO_FLUSH);
    // Whatever zlib left in avail_in is offered again: a piece of 1000 with 200 left counts as 800
    // consumed.
    consumed += inPiece - deflater.stream.avail_in;
    produced += outPiece - deflater.stream.avail_out;
    if (status == Z_STREAM_END) break;
    // Z_BUF_ERROR only means that this call could make no progress, so the loop goes on with new
    // space.
    if (status != Z_OK && status != Z_BUF_ERROR) RaiseError(KORVEX_COMPRESS);
  }
  output.resize(produced);
  return output;
}

std::vector<uint8_t> ZlibDecompress(const void* input, size_t inputLength, size_t maxOutput) {
  InflateStream inflater;
  if (inflateInit(&inflater.stream) != Z_OK) RaiseError(KORVEX_UNCOMPRESS);
  inflater.initialised = true;

  // Room for one byte beyond the limit tells whether the stream goes on.
  const size_t capacity = maxOutput == SIZE_MAX ? SIZE_MAX : maxOutput + 1;
  std::vector<uint8_t> output;
  const auto* in = static_cast<const uint8_t*>(input);
  size_t consumed = 0;
  size_t produced = 0;
  for (;;) {
    if (produced == output.size()) {
      // Starts at four times the input plus 64, at most 1 MiB, then doubles up to capacity. An
      // input of 100 bytes with a limit of 500 gets 464 bytes, then 501.
      size_t grown = std::max<size_t>(output.size() * 2,
                                      std::min<size_t>(inputLength * 4 + 64, size_t{1} << 20));
      grown = std::min(grown, capacity);
      if (grown <= output.size()) RaiseError(KORVEX_UNCOMPRESS);
      output.resize(grown);
    }
    const size_t inPiece = std::min(inputLength - consumed, kZlibPiece);
    const size_t outPiece = std::min(output.size() - produced, kZlibPiece);
    inflater.stream.next_in = const_cast<Bytef*>(in + consumed);
    inflater.stream.avail_in = static_cast<uInt>(inPiece);
    inflater.stream.next_out = output.data() + produced;
    inflater.stream.avail_out = static_cast<uInt>(outPiece);
    const int status = inflate(&inflater.stream, Z_NO_FLUSH);
    consumed += inPiece - inflater.stream.avail_in;
    produced += outPiece - inflater.stream.avail_out;
    // Tested before the end of the stream is accepted, so with a limit of 500 a stream of 500
    // bytes passes and one of 501 fails even if it ends there.
    if (produced > maxOutput) RaiseError(KORVEX_UNCOMPRESS);
    if (status == Z_STREAM_END) break;
    // No progress with every input byte used: the stream is cut short.
    if (status == Z_BUF_ERROR && consumed == inputLength) RaiseError(KORVEX_UNCOMPRESS);
    // This also rejects a stream that asks for a preset dictionary, as none is supplied.
    if (status != Z_OK && status != Z_BUF_ERROR) RaiseError(KORVEX_UNCOMPRESS);
  }
  // A chunk is exactly one stream: bytes after its end mean damage.
  if (consumed != inputLength) RaiseError(KORVEX_UNCOMPRESS);
  output.resize(produced);
  return output;
}

std::vector<uint8_t> TDataEngine::CompressBuffer(const void* input, size_t inputLength,
                                                 uint8_t level) {
  // Whatever goes wrong inside, a hook's own exception or lack of memory included, reaches the
  // caller as the one compression error.
  try {
    if (onCompress_) {
      return onCompress_(static_cast<const uint8_t*>(input), inputLength, level);
    }
    return ZlibCompress(input, inputLength, level);
  } catch (...) {
    RaiseError(KORVEX_COMPRESS);
  }
}

std::vector<uint8_t> TDataEngine::DecompressBuffer(const void* input, size_t inputLength,
                                                   size_t maxOutput) {
  std::vector<uint8_t> output;
  try {
    if (onDecompress_) {
      // The hook is not told the limit, so its result can be measured only afterwards, by the size
      // check below.
      output = onDecompress_(static_cast<const uint8_t*>(input), inputLength);
    } else {
      output = ZlibDecompress(input, inputLength, maxOutput);
    }
  } catch (...) {
    RaiseError(KORVEX_UNCOMPRESS);
  }
  if (output.size() > maxOutput) RaiseError(KORVEX_UNCOMPRESS);
  return output;
}

}  // namespace korvex
