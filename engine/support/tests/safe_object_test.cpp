#include "engine/support/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvex {
namespace {

class Cursorish : public TSafeObject {
 public:
  int payload = 42;
};

// Stands for a damaged object: what a stray write would leave behind.
class Damaged : public TSafeObject {
 public:
  void SetSignature(std::string_view text, uint8_t length) {
    for (std::size_t i = 0; i < kMaxSignatureLength; ++i) {
      signature_[i] = i < text.size() ? text[i] : '\0';
    }
    signature_length_ = length;
  }
};

TEST(SafeObject, LiveObjectIsValidThroughEveryKindOfReference) {
  Cursorish cursor;
  EXPECT_TRUE(TSafeObject::IsValid(&cursor));
  EXPECT_TRUE(TSafeObject::IsValid(static_cast<const TSafeObject*>(&cursor)));
  EXPECT_TRUE(TSafeObject::IsValid(static_cast<const void*>(&cursor)));

  auto heap = std::make_unique<Cursorish>();
  EXPECT_TRUE(TSafeObject::IsValid(heap.get()));
}

TEST(SafeObject, NullAndForeignReferencesAreInvalid) {
  EXPECT_FALSE(TSafeObject::IsValid(nullptr));
  EXPECT_FALSE(TSafeObject::IsValid(static_cast<const TSafeObject*>(nullptr)));
  EXPECT_FALSE(TSafeObject::IsValid(static_cast<const void*>(nullptr)));

  std::string foreign = "GVEDKY_AMW";  // even one that holds the signature text
  EXPECT_FALSE(TSafeObject::IsValid(&foreign));
  int number = 7;
  EXPECT_FALSE(TSafeObject::IsValid(&number));

  // An address inside a live safe object does not designate one.
  Cursorish cursor;
  EXPECT_FALSE(TSafeObject::IsValid(&cursor.payload));
}

TEST(SafeObject, DestroyedObjectIsInvalidWithoutItsMemoryBeingRead) {
  auto* cursor = new Cursorish;
  const void* stale = cursor;
  ASSERT_TRUE(TSafeObject::IsValid(stale));
  delete cursor;
  // The memory is freed (AddressSanitizer keeps it poisoned): any read of it
  // here would be reported.
  EXPECT_FALSE(TSafeObject::IsValid(stale));
}

TEST(SafeObject, DamagedSignatureIsInvalid) {
  struct Case {
    const char* name;
    std::string_view text;
    uint8_t length;
    bool valid;
  };
  const Case cases[] = {
      {"intact", "GVEDKY_AMW", 10, true},
      {"first character changed", "HVEDKY_AMW", 10, false},
      {"last character changed", "GVEDKY_AMX", 10, false},
      {"lower case", "gvedky_amw", 10, false},
      {"length one short", "GVEDKY_AMW", 9, false},
      {"length zero, as in destruction", "GVEDKY_AMW", 0, false},
      {"another engine's signature", "OTHERSIGNA", 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Damaged object;
    object.SetSignature(c.text, c.length);
    EXPECT_EQ(TSafeObject::IsValid(&object), c.valid);
  }
}

TEST(SafeObject, ValidityTestRunsSafelyBesideConstructionAndDestruction) {
  // One thread makes and frees objects while another tests their addresses;
  // the sanitizers prove that no test reads an object being freed.
  constexpr int kRounds = 2000;
  std::vector<std::atomic<const void*>> published(8);
  for (auto& slot : published) slot.store(nullptr);
  std::atomic<bool> done{false};

  std::thread checker([&] {
    while (!done.load()) {
      for (auto& slot : published) (void)TSafeObject::IsValid(slot.load());
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    auto object = std::make_unique<Cursorish>();
    auto& slot = published[round % published.size()];
    slot.store(object.get());
    EXPECT_TRUE(TSafeObject::IsValid(object.get()));
    object.reset();
  }
  done.store(true);
  checker.join();
}

}  // namespace
}  // namespace korvex
