// The JSON value type and the process's object order.
#include <algorithm>
#include <atomic>
#include <memory>

#include "pl/base/error.hpp"

#include "pl/json/value.hpp"

namespace pl::json {

namespace {
std::atomic<ObjectOrder> g_order{ObjectOrder::Insertion};
}  // namespace

void set_object_order(ObjectOrder order) { g_order.store(order, std::memory_order_relaxed); }
ObjectOrder object_order() { return g_order.load(std::memory_order_relaxed); }

const Value* Object::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

Value* Object::find(std::string_view key) {
  for (auto& m : members_)
    if (m.first == key) return &m.second;
  return nullptr;
}

Value& Object::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  if (object_order() == ObjectOrder::Sorted) {
    // Members of an object built in this process are already in order; place the
    // new key before the first greater one.
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const Member& m) { return std::string_view(m.first) > key; });
    return members_.emplace(it, std::string(key), Value())->second;
  }
  return members_.emplace_back(std::string(key), Value()).second;
}

void Object::set(std::string key, Value v) {
  if (Value* old = find(key)) {
    *old = std::move(v);
    return;
  }
  if (object_order() == ObjectOrder::Sorted) {
    auto it = std::find_if(members_.begin(), members_.end(),
                           [&](const Member& m) { return m.first > key; });
    members_.emplace(it, std::move(key), std::move(v));
    return;
  }
  members_.emplace_back(std::move(key), std::move(v));
}

bool Object::erase(std::string_view key) {
  auto it = std::find_if(members_.begin(), members_.end(), [&](const Member& m) { return m.first == key; });
  if (it == members_.end()) return false;
  members_.erase(it);
  return true;
}

void Object::push_back_unchecked(std::string key, Value v) { members_.emplace_back(std::move(key), std::move(v)); }

void Object::sort_keys() {
  std::stable_sort(members_.begin(), members_.end(),
                   [](const Member& a, const Member& b) { return a.first < b.first; });
}

Value sorted_deep(Value v) {
  if (auto* o = v.as_object()) {
    for (auto& member : *o) member.second = sorted_deep(std::move(member.second));
    o->sort_keys();
  } else if (auto* a = v.as_array()) {
    for (auto& item : *a) item = sorted_deep(std::move(item));
  }
  return v;
}

Value Value::object(std::initializer_list<std::pair<std::string, Value>> members) {
  Object o;
  for (const auto& m : members) o.set(m.first, m.second);
  return Value(std::move(o));
}

std::optional<bool> Value::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<uint64_t>(&v_)) return *u;
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<int64_t>(&v_)) return *i;
  if (auto* u = std::get_if<uint64_t>(&v_); u && *u <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(*u);
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (type()) {
    case Type::Int: return static_cast<double>(std::get<int64_t>(v_));
    case Type::UInt: return static_cast<double>(std::get<uint64_t>(v_));
    case Type::Float: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

Value& Value::operator[](std::string_view key) {
  if (!as_object()) v_ = Object();
  return (*as_object())[key];
}

const Value* Value::find(std::string_view key) const {
  const Object* o = as_object();
  return o ? o->find(key) : nullptr;
}

const Value* Value::at_path(std::initializer_list<std::string_view> keys) const {
  const Value* at = this;
  for (auto k : keys) {
    at = at->find(k);
    if (!at) return nullptr;
  }
  return at;
}

bool operator==(const Value& a, const Value& b) {
  using T = Value::Type;
  T ta = a.type(), tb = b.type();
  if ((ta == T::Int || ta == T::UInt) && (tb == T::Int || tb == T::UInt)) {
    // Constructed values may hold a non-negative number as Int.
    auto ia = a.as_i64(), ib = b.as_i64();
    if (ia && ib) return *ia == *ib;
    auto ua = a.as_u64(), ub = b.as_u64();
    return ua && ub && *ua == *ub;
  }
  if (ta != tb) return false;
  switch (ta) {
    case T::Null: return true;
    case T::Bool: return *a.as_bool() == *b.as_bool();
    case T::Float: return std::get<double>(a.v_) == std::get<double>(b.v_);
    case T::String: return *a.as_string() == *b.as_string();
    case T::Array: return *a.as_array() == *b.as_array();
    case T::Object: {
      const Object& oa = *a.as_object();
      const Object& ob = *b.as_object();
      if (oa.size() != ob.size()) return false;
      for (const auto& [k, v] : oa) {
        const Value* other = ob.find(k);
        if (!other || !(*other == v)) return false;
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace pl::json

namespace pl {

Error with_data(std::string message, json::Value data) {
  return Error(error::WithData{std::move(message), std::make_shared<const json::Value>(std::move(data))});
}

}  // namespace pl
