// Registry of live safe objects and the validity test.
#include "engine/support/safe_object.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace korvex {

namespace {

static_assert(kDefaultEngineSignature.size() <= 10, "the signature field holds 10 characters");

struct LiveObjects {
  std::mutex lock;
  std::unordered_set<const void*> addresses;
};

// Never destroyed: safe objects with static storage may outlive any other
// static, and their destructors still need the registry.
LiveObjects& Registry() {
  static LiveObjects* registry = new LiveObjects;
  return *registry;
}

}  // namespace

TSafeObject::TSafeObject() {
  LiveObjects& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  std::memcpy(signature_, kDefaultEngineSignature.data(), kDefaultEngineSignature.size());
  signature_length_ = static_cast<uint8_t>(kDefaultEngineSignature.size());
  // An allocation failure here throws before the object counts as live.
  registry.addresses.insert(static_cast<const void*>(this));
}

TSafeObject::~TSafeObject() {
  LiveObjects& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  signature_length_ = 0;
  registry.addresses.erase(static_cast<const void*>(this));
}

bool TSafeObject::IsValid(const TSafeObject* ref) noexcept {
  return IsValid(static_cast<const void*>(ref));
}

bool TSafeObject::IsValid(const void* address) noexcept {
  if (address == nullptr) return false;
  LiveObjects& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Nothing at the address is read unless a live safe object starts there.
  if (registry.addresses.find(address) == registry.addresses.end()) return false;
  const auto* object = static_cast<const TSafeObject*>(address);
  return object->signature_length_ == kDefaultEngineSignature.size() &&
         std::memcmp(object->signature_, kDefaultEngineSignature.data(),
                     kDefaultEngineSignature.size()) == 0;
}

}  // namespace korvex
