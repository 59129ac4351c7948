/*
 * Tests the binary component stream against byte sequences written out by hand, so that a mistake
 * shared by reader and writer cannot hide. Two small component classes are registered once for the
 * process, and Bytes and Short build the expected streams from them. The tests cover the written
 * forms, forms that only the reader meets, number conversion, cut and damaged input with the
 * reported offsets, and the class registry. The stream order is signature, class name, component
 * name, properties, end marker, children, end marker.
 */
#include "platform/core/component_stream.h"
#include "platform/core/src/extended_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>

namespace varnis::platform {
namespace {

// A class with one property of every kind, in the shape of the exchange
// components the application streams.
class TestExchange : public Component {
 public:
  // Must equal the registered name, which the streams below spell out.
  std::string ClassName() const override { return "TOT_TestExchange"; }

  std::string gewerk;
  std::vector<std::string> lines;
  double height = 0;
  double stamp = 0;
  int32_t count = 0;
  int64_t big = 0;
  // The initial values of visible and align match the defaults given at registration. A component
  // left untouched therefore writes no properties.
  bool visible = true;
  std::string align = "alNone";
  std::vector<std::string> options;
};

// A second class, so that streams can hold a child that differs from its parent.
class TestChild : public Component {
 public:
  std::string ClassName() const override { return "TTestChild"; }
  std::string caption;
};

void RegisterTestClasses() {
  // The static initialiser runs once per process. A second registration of the same name throws,
  // and the fixture calls this function before every test.
  static const bool registered = [] {
    using K = PropertyKind;
    using T = TestExchange;
    RegisterComponentClass(
        {"TOT_TestExchange",
         [] { return std::make_unique<TestExchange>(); },
         {FieldProperty("Gewerk", K::kString, &T::gewerk),
          FieldProperty("Lines", K::kStringList, &T::lines),
          FieldProperty("Height", K::kFloat, &T::height),
          FieldProperty("Stamp", K::kDateTime, &T::stamp),
          FieldProperty("Count", K::kInteger, &T::count, int32_t{0}),
          FieldProperty("Big", K::kInt64, &T::big),
          FieldProperty("Visible", K::kBoolean, &T::visible, true),
          FieldProperty("Align", K::kEnumeration, &T::align, std::string("alNone"),
                        {"alNone", "alTop", "alClient"}),
          FieldProperty("Options", K::kSet, &T::options, std::vector<std::string>{},
                        {"soOne", "soTwo", "soThree"})}});
    RegisterComponentClass({"TTestChild",
                            [] { return std::make_unique<TestChild>(); },
                            {FieldProperty("Caption", K::kString, &TestChild::caption)}});
    return true;
  }();
  (void)registered;
}

class ComponentStreamTest : public ::testing::Test {
 protected:
  // Runs before each test, so each of them also works when it is run alone.
  void SetUp() override { RegisterTestClasses(); }
};

// Takes int so that values such as 0xFC can be listed without a narrowing error. Zero bytes are
// kept, because the string grows byte by byte and does not end at a terminator.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Short string: length byte and the bytes.
std::string Short(std::string_view s) { return Bytes({static_cast<int>(s.size())}) + std::string(s); }

// The stream of a fully set TOT_TestExchange, written out from the format.
std::string GoldenStream() {
  std::string s;
  s += "TPF0";                                     // signature
  s += Short("TOT_TestExchange");                  // class name
  s += Short("Haus");                              // component name
  s += Short("Gewerk");                            // property name
  s += Bytes({0x06, 6}) + "M" + Bytes({0xFC}) + "ller";  // string, Windows-1252 "Müller"
  // The list is stored under the property name with ".Strings" added; the bare name is refused, as
  // the damage cases show.
  s += Short("Lines.Strings");                     // string list as its Strings list
  s += Bytes({0x01});                              //   list
  s += Bytes({0x06}) + Short("Ost");               //   string "Ost"
  s += Bytes({0x06}) + Short("Nord");              //   string "Nord"
  s += Bytes({0x00});                              //   end of list
  s += Short("Height");
  // Little-endian: significand 0xC000000000000000 stands for binary 1.1, and exponent 0x3FFF for a
  // power of zero, which gives 1.5.
  s += Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F});  // extended 1.5
  s += Short("Stamp");
  // The date is a plain double, 0x40E3CB1000000000: 32768 + 7768.5 = 40536.5, where the half is
  // noon.
  s += Bytes({0x11, 0, 0, 0, 0, 0x10, 0xCB, 0xE3, 0x40});    // date 40536.5
  s += Short("Count");
  s += Bytes({0x03, 0x2C, 0x01});                  // int16 300
  s += Short("Big");
  // 0x12A05F200 does not fit 32 bits, so the eight-byte form is needed.
  s += Bytes({0x13, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0});  // int64 5,000,000,000
  s += Short("Visible");
  s += Bytes({0x08});                              // false
  s += Short("Align");
  s += Bytes({0x07}) + Short("alClient");          // ident
  s += Short("Options");
  // The set has no count. Its members are short strings, and a zero length byte ends it.
  s += Bytes({0x0B}) + Short("soOne") + Short("soThree") + Bytes({0x00});  // set
  s += Bytes({0x00});                              // end of properties
  s += Bytes({0x00});                              // end of children
  return s;
}

TEST_F(ComponentStreamTest, GoldenStreamDecodesAndIsWrittenAlike) {
  TestExchange e;
  // Reading and writing are each compared with the same fixed bytes, so the writer must also keep
  // the property order of the registration.
  ReadComponent(GoldenStream(), e);
  EXPECT_EQ(e.Name(), "Haus");
  EXPECT_EQ(e.gewerk, "M\xC3\xBCller");
  EXPECT_EQ(e.lines, (std::vector<std::string>{"Ost", "Nord"}));
  EXPECT_EQ(e.height, 1.5);
  EXPECT_EQ(e.stamp, 40536.5);
  EXPECT_EQ(e.count, 300);
  EXPECT_EQ(e.big, 5'000'000'000);
  EXPECT_FALSE(e.visible);
  EXPECT_EQ(e.align, "alClient");
  EXPECT_EQ(e.options, (std::vector<std::string>{"soOne", "soThree"}));
  EXPECT_EQ(WriteComponent(e), GoldenStream());
}

// What other writers put into streams: a filer prefix with a child position,
// wide, UTF-8 and long strings, integers for floats, identifiers for
// booleans, other spellings, a child component and data after the end.
TEST_F(ComponentStreamTest, ForeignValueFormsAreRead) {
  std::string s = "TPF0";
  s += Bytes({0xF2, 0x02, 0x05});                  // prefix: child position, int8 5
  s += Short("tot_testexchange");                  // class names ignore case
  s += Short("");
  s += Short("Gewerk");
  // The count is in UTF-16 units, not characters: one for the omega and two for the surrogate pair
  // D834 DD1E.
  s += Bytes({0x12, 3, 0, 0, 0, 0xA9, 0x03, 0x34, 0xD8, 0x1E, 0xDD});  // wide "Ω𝄞"
  s += Short("lines.strings");
  s += Bytes({0x01, 0x14, 2, 0, 0, 0, 0xC3, 0xA4});  // UTF-8 "ä"
  s += Bytes({0x0C, 3, 0, 0, 0}) + "abc";          // long string
  // As Windows-1252 these bytes would be two characters, but the reader prefers UTF-8 where the
  // bytes are valid. The writer has to allow for this, as the round-trip test of texts shows.
  s += Bytes({0x06, 2, 0xC3, 0xA4});               // 8-bit bytes that are UTF-8: "ä"
  s += Bytes({0x00});
  s += Short("Height") + Bytes({0x02, 0x07});      // int8 7 for a float
  s += Short("Stamp") + Bytes({0x15, 0, 0, 0, 0, 0, 0, 0x04, 0x40});  // double 2.5
  s += Short("Visible") + Bytes({0x07}) + Short("TRUE");
  s += Short("Align") + Bytes({0x07}) + Short("ALTOP");
  // 0xFFFEEE90 is -70000, which needs sign extension from 32 bits and does not fit 16.
  s += Short("Count") + Bytes({0x04, 0x90, 0xEE, 0xFE, 0xFF});  // int32 -70000
  s += Bytes({0x00});
  s += Short("TTestChild") + Short("Kind") + Short("Caption") + Bytes({0x06}) + Short("x");
  s += Bytes({0x00, 0x00});                        // child: no properties, no children
  s += Bytes({0x00});                              // end of children
  // Reading stops at the root's last end marker, so bytes behind it are no error.
  s += Bytes({0xAA, 0xBB});                        // slack of the clipboard block

  // This overload gets no target and makes the component itself from the class name in the stream.
  const auto c = ReadComponent(s);
  // The cast to a reference throws if the reader made another class, so the checks below cannot
  // run on a wrong object.
  auto& e = dynamic_cast<TestExchange&>(*c);
  EXPECT_EQ(e.gewerk, "\xCE\xA9\xF0\x9D\x84\x9E");
  EXPECT_EQ(e.lines, (std::vector<std::string>{"\xC3\xA4", "abc", "\xC3\xA4"}));
  EXPECT_EQ(e.height, 7.0);
  EXPECT_EQ(e.stamp, 2.5);
  EXPECT_TRUE(e.visible);
  EXPECT_EQ(e.align, "alTop");
  EXPECT_EQ(e.count, -70000);
  ASSERT_EQ(e.Children().size(), 1u);
  const auto& child = dynamic_cast<const TestChild&>(*e.Children()[0]);
  EXPECT_EQ(child.Name(), "Kind");
  EXPECT_EQ(child.caption, "x");

  // A stream from another program is read without creating anything: the
  // same stream's child is refused where it starts.
  TestExchange single;
  try {
    ReadSingleComponent(s, single);
    FAIL() << "child accepted";
  } catch (const ComponentStreamError& error) {
    // The offset must point at the length byte of the child's class name: one length byte and ten
    // characters make 11.
    EXPECT_EQ(s.substr(error.offset(), 11), Short("TTestChild"));
    EXPECT_NE(std::string(error.what()).find("child components are not accepted"), std::string::npos);
  }
}

TEST_F(ComponentStreamTest, EmptyComponentHoldsOnlyHeaderAndEndMarkers) {
  TestExchange e;
  // With all properties at their defaults, the two zero bytes close an empty property list and an
  // empty child list.
  EXPECT_EQ(WriteComponent(e), "TPF0" + Short("TOT_TestExchange") + Short("") + Bytes({0, 0}));
}

// Every text comes back as it went in; the form written is the smallest the
// reader cannot mistake.
TEST_F(ComponentStreamTest, TextsRoundTripInTheRightForm) {
  // A short string has one length byte and ends at 255, so 300 characters need the long form.
  const std::string longText(300, 'x');
  // Type 0x06 is the short 8-bit form, 0x0C the long one and 0x14 UTF-8. The case that looks like
  // UTF-8 would fit Windows-1252 as C3 A4, but the reader would take those bytes for one "ä", so
  // the writer must choose 0x14.
  struct Case {
    const char* name;
    std::string text;
    int type;
  } cases[] = {
      {"ascii", "Baustelle", 0x06},
      {"umlauts", "Gef\xC3\xA4hrdung \xC3\x9F \xE2\x82\xAC", 0x06},  // 1252 holds ä ß €
      {"long", longText, 0x0C},
      {"outside 1252", "Schnee \xE2\x98\x83 \xC5\x81\xC3\xB3\x64\xC5\xBA", 0x14},  // ☃ Łódź
      {"1252 bytes look like UTF-8", "\xC3\x83\xC2\xA4", 0x14},  // "Ã¤"
      {"astral", "\xF0\x9D\x84\x9E", 0x14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestExchange e;
    e.gewerk = c.text;
    const std::string stream = WriteComponent(e);
    // Gewerk is the only property that differs from its default, so its type byte follows directly
    // behind this head.
    const std::string head = "TPF0" + Short("TOT_TestExchange") + Short("") + Short("Gewerk");
    // Guards the index below: a stream without the property would be too short.
    ASSERT_GT(stream.size(), head.size());
    EXPECT_EQ(static_cast<uint8_t>(stream[head.size()]), c.type);
    TestExchange back;
    ReadComponent(stream, back);
    EXPECT_EQ(back.gewerk, c.text);
  }
}

TEST_F(ComponentStreamTest, IntegersTakeTheSmallestForm) {
  // The values sit on both sides of each limit: 127 still takes one byte, while 128 needs two, and
  // -129 is the first negative value past int8.
  struct Case {
    int64_t value;
    int type;
    std::size_t payload;
  } cases[] = {{1, 0x02, 1},          {-128, 0x02, 1},          {127, 0x02, 1},
               {128, 0x03, 2},        {-129, 0x03, 2},          {32767, 0x03, 2},
               {32768, 0x04, 4},      {INT32_MIN, 0x04, 4},     {int64_t{INT32_MAX} + 1, 0x13, 8},
               {INT64_MIN, 0x13, 8},  {INT64_MAX, 0x13, 8}};
  const std::string head = "TPF0" + Short("TOT_TestExchange") + Short("") + Short("Big");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TestExchange e;
    e.big = c.value;
    const std::string stream = WriteComponent(e);
    EXPECT_EQ(static_cast<uint8_t>(stream[head.size()]), c.type);
    // One type byte, the payload, and the two end markers.
    EXPECT_EQ(stream.size(), head.size() + 1 + c.payload + 2);
    TestExchange back;
    ReadComponent(stream, back);
    EXPECT_EQ(back.big, c.value);
  }
}

TEST_F(ComponentStreamTest, DefaultsAreLeftOutAndOthersWritten) {
  TestExchange e;
  e.visible = false;  // its default is true
  e.count = 0;        // default 0
  // Defaults are compared by value, and -0.0 == 0.0, so Height is not written.
  e.height = -0.0;    // equals the default 0
  const std::string stream = WriteComponent(e);
  // Only Visible is left: 0x08 for false, then the two end markers.
  EXPECT_EQ(stream, "TPF0" + Short("TOT_TestExchange") + Short("") + Short("Visible") +
                        Bytes({0x08, 0, 0}));
}

TEST_F(ComponentStreamTest, FloatsRoundTripThroughExtended) {
  // Extended has a 64-bit significand and a 15-bit exponent, so each of these doubles, the
  // denormal one included, must come back exactly.
  const double cases[] = {1.0,
                          -2.5,
                          std::numbers::pi,
                          1e-300,
                          std::numeric_limits<double>::min(),
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::infinity()};
  for (double v : cases) {
    SCOPED_TRACE(v);
    // The conversion is checked alone first, then through a whole stream, which tells a faulty
    // conversion from a faulty reader or writer.
    const auto bytes = detail::EncodeExtended(v);
    EXPECT_EQ(detail::DecodeExtended(bytes.data()), v);
    TestExchange e;
    e.height = v;
    TestExchange back;
    ReadComponent(WriteComponent(e), back);
    EXPECT_EQ(back.height, v);
  }
  // NaN is unequal to itself, so it cannot go through the comparisons of the loop.
  EXPECT_TRUE(std::isnan(*detail::DecodeExtended(detail::EncodeExtended(NAN).data())));
}

TEST_F(ComponentStreamTest, ExtendedValuesRoundToTheNearestDouble) {
  // Builds the ten bytes in stream order: the significand from its low byte up, then sign and
  // exponent.
  const auto ext = [](uint64_t significand, uint16_t exponent) {
    std::array<uint8_t, 10> b{};
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(significand >> (8 * i));
    b[8] = static_cast<uint8_t>(exponent);
    b[9] = static_cast<uint8_t>(exponent >> 8);
    return detail::DecodeExtended(b.data());
  };
  const auto one = detail::EncodeExtended(1.0);
  EXPECT_EQ(std::string(one.begin(), one.end()), Bytes({0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}));
  // A double keeps 53 of the 64 significand bits, so the low 11 are rounded away and 0x400 is
  // exactly half a step. Here the lower neighbour, 1.0, is the even one.
  EXPECT_EQ(ext(0x8000000000000400, 0x3FFF), 1.0);                        // tie, to even
  // 0xC00 is one and a half steps of 2^-52. The even neighbour is now two steps up, at 1 + 2^-51.
  EXPECT_EQ(ext(0x8000000000000C00, 0x3FFF), 1.0 + std::ldexp(1.0, -51));  // tie, up to even
  EXPECT_EQ(ext(0x8000000000000401, 0x3FFF), 1.0 + std::ldexp(1.0, -52));  // above half
  EXPECT_EQ(ext(0x8000000000000000, 16383 - 1074), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(ext(0x8000000000000000, 16383 - 1075), 0.0);  // half the smallest: to even
  // 1.5 * 2^-1075 is three quarters of the smallest denormal, so it rounds up to it and not down
  // to zero.
  EXPECT_EQ(ext(0xC000000000000000, 16383 - 1075), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(ext(0x8000000000000000, 1), 0.0);  // far below any double
  // The top significand bit is clear, so the value is 0.5 * 2^0; the decoder must not assume a
  // leading one.
  EXPECT_EQ(ext(0x4000000000000000, 0x3FFF), 0.5);  // unnormal significand
  EXPECT_FALSE(ext(0x8000000000000000, 0x7FFE).has_value());  // beyond a double
  // The exponent alone still fits a double, but rounding the all-ones significand carries to
  // 2^1024.
  EXPECT_FALSE(ext(0xFFFFFFFFFFFFFFFF, 16383 + 1023).has_value());  // rounds up past the maximum
}

TEST_F(ComponentStreamTest, EveryCutOfAValidStreamRaises) {
  TestExchange e;
  // The snowman forces the UTF-8 form and the 300 characters below force a long string, so the
  // cuts also fall inside those length fields.
  e.gewerk = "Gef\xC3\xA4hrdung \xE2\x98\x83";
  e.lines = {"a", std::string(300, 'b')};
  e.height = 2.25;
  e.stamp = 40000;
  e.count = -5;
  e.big = 1LL << 40;
  e.visible = false;
  e.align = "alTop";
  e.options = {"soTwo"};
  e.AddChild(std::make_unique<TestChild>()).SetName("Kind");
  const std::string stream = WriteComponent(e);
  {
    // Shows first that the uncut stream is good, so that an error in the loop comes from the cut
    // alone.
    TestExchange whole;
    ReadComponent(stream, whole);
    ASSERT_EQ(WriteComponent(whole), stream);
  }
  // n stays below the full size, so at least the last end marker is missing and no prefix counts
  // as complete.
  for (std::size_t n = 0; n < stream.size(); ++n) {
    TestExchange cut;
    try {
      ReadComponent(std::string_view(stream).substr(0, n), cut);
      ADD_FAILURE() << "a stream cut to " << n << " bytes was read";
    } catch (const ComponentStreamError& err) {
      // An offset past the n bytes given would mean that the reader counted data it never had.
      EXPECT_LE(err.offset(), n);
    }
  }
}

TEST_F(ComponentStreamTest, DamagedBytesRaiseOrReadNeverCrash) {
  TestExchange e;
  e.gewerk = "x";
  e.lines = {"a"};
  e.height = 3;
  e.count = 1000;
  e.options = {"soOne"};
  e.AddChild(std::make_unique<TestChild>());
  const std::string stream = WriteComponent(e);
  for (std::size_t i = 0; i < stream.size(); ++i) {
    // Several of these have a meaning in the format: 0x00 ends lists, 0x01 opens one, 0x07 is an
    // identifier, 0x12 a wide string and 0xF2 a prefix. The others push length bytes to large
    // values.
    for (int value : {0x00, 0x01, 0x07, 0x12, 0x7F, 0x80, 0xF2, 0xFF}) {
      std::string damaged = stream;
      damaged[i] = static_cast<char>(value);
      TestExchange target;
      try {
        // No result is expected, since some changes, such as another letter in a text, leave a
        // valid stream. Only the stream's own error type is caught; any other exception fails the
        // test.
        ReadComponent(damaged, target);
      } catch (const ComponentStreamError&) {
      }
    }
  }
}

TEST_F(ComponentStreamTest, DamageIsReportedWithItsOffset) {
  const std::string head = "TPF0" + Short("TOT_TestExchange") + Short("");
  // The head is 4 + 17 + 1 = 22 bytes. An error in the value of Gewerk is thus expected at 22 + 7
  // = 29, behind the length byte and six letters of the name.
  const std::size_t h = head.size();
  const std::string tail = Bytes({0, 0});
  struct Case {
    const char* name;
    std::string stream;
    // Errors in a value point to its type byte, not to where reading stopped. Errors about a
    // property itself point to the start of its name.
    std::size_t offset;
    const char* message;
  } cases[] = {
      {"signature", "TPF1" + Short("TOT_TestExchange") + Short("") + tail, 0, "signature"},
      {"empty", "", 0, "signature"},
      {"other class", "TPF0" + Short("TTestChild") + Short("") + tail, 4, "not a TOT_TestExchange"},
      {"unknown property", head + Short("Nope") + Bytes({0x06, 0}) + tail, h, "Nope does not exist"},
      {"unknown value type", head + Short("Gewerk") + Bytes({22}) + tail, h + 7, "unknown value type"},
      {"string too long", head + Short("Gewerk") + Bytes({0x06, 200, 'a'}), h + 7, "string value"},
      {"long string too long", head + Short("Gewerk") + Bytes({0x0C, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}),
       h + 7, "long string value"},
      {"wide string too long", head + Short("Gewerk") + Bytes({0x12, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}),
       h + 7, "wide string value"},
      {"lone surrogate", head + Short("Gewerk") + Bytes({0x12, 1, 0, 0, 0, 0x00, 0xD8}) + tail, h + 7,
       "surrogate"},
      {"bad UTF-8", head + Short("Gewerk") + Bytes({0x14, 1, 0, 0, 0, 0xC3}) + tail, h + 7, "UTF-8"},
      {"wrong type", head + Short("Count") + Bytes({0x06, 1, '1'}) + tail, h + 6, "integer property Count"},
      {"integer beyond 32 bits", head + Short("Count") + Bytes({0x13, 0, 0, 0, 0, 1, 0, 0, 0}) + tail,
       h + 6, "exceeds 32 bits"},
      {"extended beyond double",
       head + Short("Height") + Bytes({0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F}) + tail, h + 7,
       "too large"},
      {"unknown identifier", head + Short("Align") + Bytes({0x07}) + Short("alLeft") + tail, h + 6,
       "alLeft"},
      {"unknown set member", head + Short("Options") + Bytes({0x0B}) + Short("soFour") + Bytes({0}) + tail,
       h + 8, "soFour"},
      {"list without Strings", head + Short("Lines") + Bytes({0x01, 0}) + tail, h, "Lines.Strings"},
      {"Strings of a non-list", head + Short("Gewerk.Strings") + Bytes({0x01, 0}) + tail, h,
       "does not exist"},
      {"unknown child class", head + Bytes({0}) + Short("TNope") + Short("") + Bytes({0, 0, 0}), h + 1,
       "TNope is not registered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestExchange e;
    try {
      ReadComponent(c.stream, e);
      ADD_FAILURE() << "no error";
    } catch (const ComponentStreamError& err) {
      EXPECT_EQ(err.offset(), c.offset);
      // The message is matched only in part, so its wording may change around the words that name
      // the cause.
      EXPECT_NE(std::string(err.what()).find(c.message), std::string::npos) << err.what();
      // The offset must also appear in the text, for those who see only the message.
      EXPECT_NE(std::string(err.what()).find("offset " + std::to_string(c.offset)), std::string::npos);
    }
  }
}

TEST_F(ComponentStreamTest, DeepNestingIsRefusedNotFollowed) {
  // The single zero ends the root's properties, so what follows is read as its first child.
  std::string s = "TPF0" + Short("TOT_TestExchange") + Short("") + Bytes({0});
  // Each child ends its properties but not its child list, so the next one nests inside it, 200
  // levels deep.
  for (int i = 0; i < 200; ++i) s += Short("TTestChild") + Short("") + Bytes({0});
  TestExchange e;
  EXPECT_THROW(ReadComponent(s, e), ComponentStreamError);
}

TEST_F(ComponentStreamTest, WriterRefusesWhatAShortStringCannotHold) {
  TestExchange e;
  // One more than the 255 that a single length byte can state.
  e.SetName(std::string(256, 'n'));
  EXPECT_THROW(WriteComponent(e), ComponentStreamError);
  // Gives the component a valid name again, so that the second error can only come from the text.
  e.SetName("ok");
  e.gewerk = "\xC3";  // not UTF-8
  EXPECT_THROW(WriteComponent(e), ComponentStreamError);
}

TEST_F(ComponentStreamTest, PropertiesAreReachedThroughTheRegistry) {
  TestExchange e;
  e.SetProperty("gewerk", std::string("Dach"));
  EXPECT_EQ(e.gewerk, "Dach");
  e.SetProperty("Big", 7);  // an int widens for a 64-bit property
  EXPECT_EQ(e.big, 7);
  e.SetProperty("Align", std::string("ALCLIENT"));
  // The value was set in capitals, but the registered spelling is stored. The property name
  // ignores case as well.
  EXPECT_EQ(std::get<std::string>(e.GetProperty("align")), "alClient");
  EXPECT_THROW(e.SetProperty("Align", std::string("alLeft")), std::invalid_argument);
  // Text is not converted to a number, even if it looks like one.
  EXPECT_THROW(e.SetProperty("Count", std::string("1")), std::invalid_argument);
  EXPECT_THROW(e.GetProperty("Nope"), std::invalid_argument);
  EXPECT_EQ(FindComponentClass("ttestchild")->name, "TTestChild");
  // An unknown class is an ordinary answer, a null pointer, while an unknown property throws.
  EXPECT_EQ(FindComponentClass("TUnknown"), nullptr);
}

// Serves only for registrations that must be refused, so its name stays free.
class Mismatched : public Component {
 public:
  std::string ClassName() const override { return "TMismatched"; }
  std::string text;
};

TEST_F(ComponentStreamTest, RegistrationRefusesFaultyClasses) {
  // Names are compared without case, so this clashes with the TTestChild that the fixture
  // registered.
  EXPECT_THROW(RegisterComponentClass({"ttestchild", [] { return std::make_unique<TestChild>(); }, {}}),
               std::logic_error);
  // A string field registered as an integer.
  EXPECT_THROW(RegisterComponentClass({"TMismatched",
                                       [] { return std::make_unique<Mismatched>(); },
                                       {FieldProperty("Text", PropertyKind::kInteger, &Mismatched::text)}}),
               std::logic_error);
  // A factory that makes another class.
  EXPECT_THROW(RegisterComponentClass({"TMismatched", [] { return std::make_unique<TestChild>(); }, {}}),
               std::logic_error);
  // A refused registration must leave no entry behind, since the registry is shared by all tests
  // in the process.
  EXPECT_EQ(FindComponentClass("TMismatched"), nullptr);
}

}  // namespace
}  // namespace varnis::platform
