/*
 * Parses RTF in one pass by recursive descent. An opening brace starts a nested call of Group,
 * which takes its state by value, so a change of sink, fallback count or field ends with that
 * group. The read position, a pending high surrogate and the readout are shared by the whole run.
 * Text goes through Put, and the sink decides whether it lands in the body, a field's name, a
 * field's result or nowhere. A field's inner groups fill one Field, which is filed when the
 * field's own group closes. Read works once per Reader, since nothing is reset.
 */
#include "app/tests/rtf_reader.h"

#include "platform/core/win1252.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <set>
#include <vector>

namespace varnis::app::test {
namespace {

// What a group reads into.
enum class Sink { Body, Result, Name, Nothing };

struct Field {
  std::string name, result;
  int type = 0;
  int res = 0;
};

class Reader {
 public:
  // Keeps only a view, so the caller's buffer must outlive the Reader.
  explicit Reader(std::string_view s) : s_(s) {}

  TRtfReadout Read() {
    if (s_.substr(0, 6) != "{\\rtf1") ADD_FAILURE() << "no RTF";
    // Steps over the document's opening brace, because Group expects to start behind it.
    ++i_;
    Group(State{}, 1);
    return out_;
  }

 private:
  struct State {
    Sink sink = Sink::Body;
    int uc = 1;
    Field* field = nullptr;
  };

  void Put(State& st, const std::string& utf8) {
    switch (st.sink) {
      case Sink::Body: out_.Text += utf8; break;
      case Sink::Result: st.field->result += utf8; break;
      case Sink::Name: st.field->name += utf8; break;
      case Sink::Nothing: break;
    }
  }

  void PutUnit(State& st, int unit) {
    const char16_t u = static_cast<char16_t>(unit);
    if (u >= 0xD800 && u < 0xDC00) {
      high_ = u;
      return;
    }
    std::u16string units;
    if (high_ != 0 && u >= 0xDC00 && u < 0xE000) units += high_;
    high_ = 0;
    units += u;
    const auto text = platform::Utf16ToUtf8(units);
    if (!text) ADD_FAILURE() << "bad \\u";
    else Put(st, *text);
  }

  // Skips n characters after a \u (a text byte, a \'hh or another escape).
  void SkipFallback(int n) {
    // Stops at a brace without consuming it, so a fallback shorter than n cannot hide the end of
    // the group from Group.
    while (n-- > 0 && i_ < s_.size()) {
      if (s_[i_] == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\'') i_ += 4;
      else if (s_[i_] == '\\') i_ += 2;
      else if (s_[i_] == '{' || s_[i_] == '}') return;
      else ++i_;
    }
  }

  // Reads up to and including the "}" of the group opened before i_.
  void Group(State st, int depth) {
    bool first = true;
    Field* own = nullptr;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '{') {
        ++i_;
        Group(st, depth + 1);
        first = false;
        continue;
      }
      if (c == '}') {
        ++i_;
        break;
      }
      if (c == '\r' || c == '\n') {
        ++i_;
        continue;
      }
      if (c != '\\') {
        Put(st, std::string(1, c));
        ++i_;
        first = false;
        continue;
      }
      // A control word or symbol.
      ++i_;
      if (i_ >= s_.size()) break;
      const char d = s_[i_];
      if (!std::isalpha(static_cast<unsigned char>(d))) {
        ++i_;
        if (d == '*') {
          // An ignorable destination: read only the ones of form fields.
          std::string word = PeekWord();
          static const std::set<std::string> kept = {"fldinst", "formfield", "ffname"};
          // The word is only peeked at, so the loop reads it next as a normal control word and the
          // kept ones still take effect.
          if (!kept.count(word)) st.sink = Sink::Nothing;
          continue;
        }
        if (d == '\'') {
          // Two hex digits name one Windows-1252 byte: \'e4 gives 228, which is put as "ä".
          const int byte = std::stoi(std::string(s_.substr(i_, 2)), nullptr, 16);
          i_ += 2;
          Put(st, platform::Win1252ToUtf8(std::string(1, static_cast<char>(byte))));
        } else if (d == '\\' || d == '{' || d == '}') {
          Put(st, std::string(1, d));
        } else if (d == '~') {
          Put(st, "\xC2\xA0");
        }
        first = false;
        continue;
      }
      std::string word;
      while (i_ < s_.size() && std::isalpha(static_cast<unsigned char>(s_[i_]))) word += s_[i_++];
      bool hasParam = false;
      long param = 0;
      size_t start = i_;
      if (i_ < s_.size() && (s_[i_] == '-' || std::isdigit(static_cast<unsigned char>(s_[i_])))) {
        ++i_;
        while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_]))) ++i_;
        param = std::stol(std::string(s_.substr(start, i_ - start)));
        hasParam = true;
      }
      // One space after a control word ends it and is not text; a second space would be.
      if (i_ < s_.size() && s_[i_] == ' ') ++i_;
      if (word == "bin") {
        // Raw bytes may contain braces or backslashes, so they are jumped over unread.
        i_ += static_cast<size_t>(param);
        continue;
      }
      if (word == "u") {
        PutUnit(st, static_cast<int>(param));
        SkipFallback(st.uc);
        continue;
      }
      if (word == "uc") st.uc = static_cast<int>(param);
      if (word == "par" || word == "line") Put(st, "\n");
      if (word == "tab") Put(st, "\t");
      if (depth == 1 && word == "formprot") out_.FormProtected = true;
      if (depth == 1 && (word == "readprot" || word == "annotprot" || word == "revprot")) out_.OtherProtection = true;
      static const std::set<std::string> skipped = {"fonttbl", "colortbl", "stylesheet", "info", "pict",
                                                    "object", "ffdeftext", "datafield", "bkmkstart", "bkmkend"};
      if (skipped.count(word)) st.sink = Sink::Nothing;
      // Only the first word of a group opens a field. The pointer in the state lets inner groups
      // fill it, while own marks the group that files it.
      if (first && word == "field") {
        ++out_.FieldGroups;
        fields_.push_back(std::make_unique<Field>());
        own = fields_.back().get();
        st.field = own;
      }
      // The instruction text is not shown, but a ffname group inside it turns the sink to Name for
      // itself.
      if (word == "fldinst") st.sink = Sink::Nothing;
      if (word == "fldrslt" && st.field) st.sink = Sink::Result;
      if (word == "ffname" && st.field) st.sink = Sink::Name;
      if (word == "fftype" && st.field) st.field->type = static_cast<int>(param);
      if (word == "ffres" && st.field) st.field->res = static_cast<int>(param);
      (void)hasParam;
      first = false;
    }
    // Runs at the closing brace or at the end of the input, when the inner groups have delivered
    // name, type and result.
    if (own != nullptr && !own->name.empty()) {
      if (own->type == 1) {
        out_.CheckBoxes[own->name] = own->res == 1;
      } else {
        // A later field of the same name replaces the earlier entry.
        out_.Fields[own->name] = own->result;
        // The shown text belongs to the text around the field.
        if (st.sink == Sink::Body) out_.Text += own->result;
      }
    }
  }

  std::string PeekWord() const {
    size_t j = i_;
    if (j < s_.size() && s_[j] == '\\') ++j;
    std::string word;
    while (j < s_.size() && std::isalpha(static_cast<unsigned char>(s_[j]))) word += s_[j++];
    return word;
  }

  std::string_view s_;
  size_t i_ = 0;
  char16_t high_ = 0;
  TRtfReadout out_;
  // Held by pointer so that a Field stays in place when the vector grows; states and own point to
  // it.
  std::vector<std::unique_ptr<Field>> fields_;
};

}  // namespace

TRtfReadout ReadRtf(std::string_view rtf) { return Reader(rtf).Read(); }

}  // namespace varnis::app::test
